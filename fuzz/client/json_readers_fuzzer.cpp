// The five key-lookup readers on arbitrary text. The first byte picks the
// key, so that the fuzzer can reach keys that stand at odd places; a member
// found stands at the own level of the text's opening object. And the
// writer and the string reader agree: any valid UTF-8 text written with
// JsonEscape reads back as the same text, and whatever the text, the writer
// gives valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "SyncJsonText.h"

namespace {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kKeys[] = {"k", "session_id", "values", "", "a\\\"b"};
  if (size == 0) return 0;
  const std::string_view key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  (void)LXSync::ExtractJsonStringField(text, key);
  (void)LXSync::ExtractJsonBoolField(text, key);
  const auto number = LXSync::ExtractJsonIntField(text, key);
  (void)number;
  (void)LXSync::ExtractJsonStringArrayField(text, key);
  (void)LXSync::ExtractJsonStringMapField(text, key);

  // The string-end search agrees with a plain forward scan.
  const std::size_t open = text.find('"');
  if (open != std::string_view::npos) {
    std::size_t expected = std::string_view::npos;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        expected = i;
        break;
      }
    }
    if (LXSync::FindJsonStringEnd(text, open) != expected) std::abort();
  }

  // Whatever the text, every form of the writer gives valid UTF-8, and the
  // same text in each.
  const std::string escaped = LXSync::JsonEscape(text);
  if (!IsValidUtf8(escaped)) std::abort();
  std::string appended;
  LXSync::AppendJsonEscaped(appended, text);
  std::ostringstream streamed;
  LXSync::AppendJsonEscaped(streamed, text);
  if (appended != escaped || streamed.str() != escaped) std::abort();
  std::ostringstream map;
  LXSync::AppendJsonStringMap(map, {{std::string(text), std::string(text)}});
  if (!IsValidUtf8(map.str())) std::abort();

  // Written and read back, a text is itself.
  if (IsValidUtf8(text)) {
    const std::string written = "{\"" + LXSync::JsonEscape(key) + "\":\"" + escaped + "\"}";
    const auto read = LXSync::ExtractJsonStringField(written, key);
    if (!read || *read != text) std::abort();
  }

  // A member the lookup finds lies inside the text, at the own level of the
  // object the text opens with: counted from its "{", brackets outside
  // strings never close it and stand one deep at the value.
  const std::size_t value = LXSync::FindJsonTopLevelMemberValue(text, key);
  if (value != std::string_view::npos) {
    if (value >= text.size()) std::abort();
    std::size_t i = 0;
    while (i < text.size() && LXSync::IsJsonTextSpace(text[i])) ++i;
    if (i >= value || text[i] != '{') std::abort();
    std::size_t depth = 0;
    for (; i < value; ++i) {
      if (text[i] == '"') {
        for (++i; i < value && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
      } else if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if (text[i] == '}' || text[i] == ']') {
        if (--depth == 0) std::abort();
      }
    }
    if (depth != 1) std::abort();
  }
  return 0;
}
