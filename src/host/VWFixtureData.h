// The Lighting Device field toolkit shared by extraction, applying and
// verified creation: text conversion, parameter reads through the Lighting
// Device data interface or the parametric view, the identity record, the
// one-line apply diagnostics and the follow-up after a batch.
//
// Host thread only; no state. Except LoadLightingDeviceData, nothing here
// lets a host failure escape: reads give absent values or the empty text,
// writes give a result code, follow-ups ignore failures.
//
// Identity record: a hidden record format "__Kestrune Fixture Identity" with
// one text field "Fixture Sync ID" (empty default); a Lighting Device that
// received an identity carries a record of it holding its portable identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ILightingDeviceData.h"
#include "SDKTypes.h"
#include "SyncRecords.h"
#include "TXString.h"
#include "VCOM.h"

namespace VWFC::VWObjects {
class VWParametricObj;
}

namespace LXSync {

inline constexpr const char* kKestruneIdentityFormat = "__Kestrune Fixture Identity";
inline constexpr const char* kKestruneIdentityField = "Fixture Sync ID";

enum class IdentityWriteResult : std::int32_t { Skipped = 0, Written = 1, AlreadyCurrent = 2, Failed = 3 };

using LightingDeviceDataPtr = VectorWorks::VCOMPtr<VectorWorks::SpotlightInterfaces::ILightingDeviceData>;

namespace FixtureData {

TXString ToTX(const std::string& text);
std::string FromTX(const TXString& text);

// The parameter's value trimmed of spaces and tabs; absent when the host fails.
std::optional<TXString> GetParamText(const VWFC::VWObjects::VWParametricObj& view, const std::string& name);

// The Lighting Device data interface bound to the object, holding one
// reference that the holder releases; empty when the host offers none or the
// object is no Lighting Device. A host failure while binding is passed on
// (after the interface was released).
LightingDeviceDataPtr LoadLightingDeviceData(MCObjectHandle object);

// Trimmed, non-empty parameter names; a host failure ends the list.
std::set<std::string> LightingDeviceParamNames(VectorWorks::SpotlightInterfaces::ILightingDeviceData* data);

// The value trimmed of spaces and tabs; absent when the host fails.
std::optional<TXString> GetLightingDeviceParamText(VectorWorks::SpotlightInterfaces::ILightingDeviceData* data,
                                                   const std::string& name);

// The identity on the object, trimmed, or the empty text; never fails.
std::string ReadKestruneFixtureId(MCObjectHandle object);
// Stores the identity and reads it back; never throws.
IdentityWriteResult WriteKestruneFixtureId(MCObjectHandle object, const std::string& identity);

// JSON string content without \u escapes: tab, line feed, carriage return,
// quotation mark and backslash are escaped, other control bytes dropped.
std::string JsonEscape(const std::string& text);
// A JSON array of at most `limit` names, then "+N more" when there are more.
std::string FieldListJson(const std::vector<std::string>& names, std::size_t limit);
// Non-empty keys, sorted by byte value.
std::vector<std::string> FieldNames(const StringMap& map);
std::vector<ApplyFieldResult> BuildFieldResults(const StringMap& map, const std::string& status,
                                                const std::string& message);
// One JSON object on one line describing an instruction that was not applied.
std::string ApplyDiagnostic(const FixturePayload& payload, const std::string& reason,
                            const std::vector<std::string>& field_names, const std::string& detail);

void RecalculateVisibleWorksheet();
void RefreshDataTagsForTaggedObject(MCObjectHandle object);

}  // namespace FixtureData
}  // namespace LXSync
