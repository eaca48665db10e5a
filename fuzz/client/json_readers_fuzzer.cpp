// The five key-lookup readers on arbitrary text. The first byte picks the
// key, so that the fuzzer can reach keys that stand at odd places.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SyncJsonText.h"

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

  // A member the lookup finds lies inside the text.
  const std::size_t value = LXSync::FindJsonMemberValue(text, key);
  if (value != std::string_view::npos && value >= text.size()) std::abort();
  return 0;
}
