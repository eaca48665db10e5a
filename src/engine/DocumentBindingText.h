// Helpers shared by the binding store's source files: the setting-key hash,
// hexadecimal text, and the names and markers of the machine-local settings.
// Private to the binding store; nothing outside it includes this file.
#pragma once

#include <string>
#include <string_view>

namespace LXSync {
namespace binding_text {

// A byte lower-cased as the setting keys fold letter case.
unsigned char FoldCase(char c);

// 64-bit FNV-1a over the text lower-cased byte by byte (FoldCase), started
// from 0x14650FB0739D0383; lowercase hex without leading zeros.
std::string HashString(std::string_view text);

// Uppercase hexadecimal form of every byte of `text`.
void AppendHex(std::string& out, std::string_view text);
std::string HexEncode(std::string_view text);
// Either case of digits is read. Empty for an odd length or any non-hex
// character: never a partial result.
std::string HexDecode(std::string_view text);

// The saved setting of the blob while the credential store refuses it: not
// the blob (the saved settings are the user's plain preferences file), only
// word that the drawing's own copy is this computer's blob for now.
inline constexpr std::string_view kBlobKeptInDrawing = "in_drawing";
// The same after an untitled drawing's first save, while the untitled
// drawings' credential entry still holds the blob: that entry goes once the
// drawing's copy has moved into the credential store.
inline constexpr std::string_view kBlobKeptInDrawingAfterFirstSave = "in_drawing_first_save";
inline bool IsBlobKeptInDrawing(std::string_view saved) {
  return saved == kBlobKeptInDrawing || saved == kBlobKeptInDrawingAfterFirstSave;
}

// The texts of the "enabled" setting that mean switched on.
inline bool IsEnabledText(std::string_view text) {
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

// The per-drawing setting that names the drawing its settings belong to.
inline constexpr const char* kOwnerGuidSetting = "document_guid";
// Every per-drawing setting of a binding, the blob's saved-settings copy
// included.
inline constexpr const char* kPerDrawingSettings[] = {
    "config_blob",      "cursor",          "enabled",    "fixture_states",
    "vw_field_mapping", "vw_known_fields", "vw_version", kOwnerGuidSetting};

}  // namespace binding_text
}  // namespace LXSync
