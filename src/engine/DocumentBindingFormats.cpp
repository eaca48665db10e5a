// The binding store's texts: the setting-key hash and the keys built on it,
// the connection blob, the fixture-states text, and the field-mapping and
// known-fields texts (formats in DocumentBindingStore.h).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "DocumentBindingStore.h"
#include "DocumentBindingText.h"

namespace LXSync {

namespace binding_text {
namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kHashPrime = 0x100000001B3ULL;
constexpr const char* kHexDigits = "0123456789ABCDEF";

// A 256-entry table, built at compile time, that maps each byte to its hex digit value, or to -1
// for a byte that is not a hex digit.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<signed char>(10 + i);
      value['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHexTable;

}  // namespace

// The byte is cast to unsigned char before std::tolower, because passing a negative char is
// undefined. Letters that tolower folds hash the same in either case.
unsigned char FoldCase(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

// Each case-folded byte is XORed into the 64-bit state, which is then multiplied by kHashPrime
// with wraparound; the state starts at kHashStart. The result is lowercase hex with no leading
// zeros, so its length varies up to 16 digits; for example, a final state of 0xAB gives "ab".
std::string HashString(std::string_view text) {
  std::uint64_t state = kHashStart;
  for (char c : text) {
    state ^= FoldCase(c);
    state *= kHashPrime;
  }
  static constexpr const char* kLowerHex = "0123456789abcdef";
  std::string out;
  // The do-while loop makes a zero state still yield "0" rather than an empty text.
  do {
    out.insert(out.begin(), kLowerHex[state & 0xF]);
    state >>= 4;
  } while (state != 0);
  return out;
}

// The output grows once, and then two uppercase digits are written per byte, high nibble first;
// for example, byte 0x0A becomes "0A".
void AppendHex(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + text.size() * 2);
  char* cursor = out.data() + start;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    *cursor++ = kHexDigits[byte >> 4];
    *cursor++ = kHexDigits[byte & 0xF];
  }
}

std::string HexEncode(std::string_view text) {
  std::string out;
  AppendHex(out, text);
  return out;
}

// Empty for an odd length or any non-hex character: never a partial result.
std::string HexDecode(std::string_view text) {
  // Empty input also gives empty output, so callers cannot tell an empty result from a failed one.
  if (text.size() % 2 != 0) return std::string();
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = kHexTable.value[static_cast<unsigned char>(text[2 * i])];
    const int low = kHexTable.value[static_cast<unsigned char>(text[2 * i + 1])];
    // -1 has the sign bit set, so the OR is negative exactly when either digit is invalid.
    if ((high | low) < 0) return std::string();
    out[i] = static_cast<char>((high << 4) | low);
  }
  return out;
}

}  // namespace binding_text

namespace {

using binding_text::AppendHex;
using binding_text::HashString;
using binding_text::HexDecode;
using binding_text::HexEncode;

constexpr std::string_view kBlobPrefix = "LXCFG1:";
// No verbatim column can start with this mark, because AppendTextColumn sends every text
// containing '\r' to the escaped form.
constexpr char kEscapedColumnMark = '\r';

// Calls `line_fn` for each non-empty line of `text` split at line feeds.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& line_fn) {
  std::size_t start = 0;
  // The "<=" test lets a last line with no trailing line feed be visited. Setting start to size +
  // 1 then ends the loop, and empty lines are skipped: "a\n\nb" gives "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) line_fn(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal 32-bit integer the way the standard integer conversion
// does (leading white space, a sign, digits up to the first non-digit); a
// text with no digit or a value out of range is absent.
OptionalInt32 ParseInt32Column(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  bool out_of_range = false;
  // Accumulation stops once the magnitude passes 2147483648, so a long run of digits cannot
  // overflow the 64-bit value. 2147483648 itself is kept, so "-2147483648" is accepted.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!out_of_range) {
      magnitude = magnitude * 10 + (text[i] - '0');
      if (magnitude > 2147483648LL) out_of_range = true;
    }
    ++i;
  }
  // Examples: "12abc" reads as 12; "abc", "+" and "" are absent; "2147483648" is absent because of
  // the range check below.
  if (i == first_digit || out_of_range) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool NeedsEscape(std::string_view text) {
  // Tab, line feed and carriage return are the separators and marks of the stored line and column
  // texts.
  return text.find_first_of("\t\n\r") != std::string_view::npos;
}

// Verbatim, unless the text would break the line or column structure.
void AppendTextColumn(std::string& out, const std::string& text) {
  if (NeedsEscape(text)) {
    out.push_back(kEscapedColumnMark);
    AppendHex(out, text);
  } else {
    out += text;
  }
}

// The column's text; absent when an escaped column does not decode.
std::optional<std::string> ReadTextColumn(std::string_view column) {
  // An empty or unmarked column is its own text.
  if (column.empty() || column.front() != kEscapedColumnMark) return std::string(column);
  std::string decoded = HexDecode(column.substr(1));
  // An escaped column always holds non-empty text, so an empty decode means the hex is damaged.
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

}  // namespace

std::string DocumentBindingStore::HashDocId(const std::string& text) { return HashString(text); }

std::string DocumentBindingStore::KeyForHash(const char* name, const std::string& identity_hash) {
  return std::string(name) + "__doc__" + identity_hash;
}

std::string DocumentBindingStore::Key(const char* name) const {
  // The key depends on the host's active document, so the same name gives a different key in each
  // document.
  return KeyForHash(name, HashString(host.GetActiveDocumentIdentity()));
}

std::string DocumentBindingStore::SyncIdentityKey(const std::string& document_guid) {
  return "sync_identity__guid__" + HashString(document_guid);
}

std::string DocumentBindingStore::BindingKey(const SyncBinding& binding, const std::string& name,
                                             std::string_view api_key) {
  const std::string_view url = binding.base_url;
  const bool local =
      url.substr(0, 17) == "http://127.0.0.1:" || url.substr(0, 17) == "http://localhost:";
  std::string material = binding.document_identity;
  material += '\n';
  material += local ? std::string("local") : binding.base_url;
  material += '\n';
  material += binding.show_id;
  material += '\n';
  // The API key goes in as hex, so none of its bytes can be a line feed that would shift the
  // fields that follow.
  AppendHex(material, api_key);
  material += '\n';
  material += binding.document_guid;
  return name + "__binding__" + HashString(material);
}

std::string DocumentBindingStore::RuntimeSettingKey(const SyncBinding& binding,
                                                    const std::string& name) {
  return BindingKey(binding, name, binding.api_key);
}

std::string DocumentBindingStore::AcknowledgementSettingKey(const SyncBinding& binding) {
  // With an empty API key here, this key stays the same when the API key changes, unlike
  // RuntimeSettingKey.
  return BindingKey(binding, kAcknowledgementSetting, {});
}

std::string DocumentBindingStore::EarlierAcknowledgementSettingKey(const SyncBinding& binding) {
  // The same setting name under RuntimeSettingKey's form, which does include the API key.
  return RuntimeSettingKey(binding, kAcknowledgementSetting);
}

bool DocumentBindingStore::DecodeApiKeyBlob(const std::string& blob, SyncBinding& binding,
                                            std::size_t max_bytes) {
  // The size limit is checked before any decoding work is done.
  if (blob.size() > max_bytes) return false;
  if (blob.compare(0, kBlobPrefix.size(), kBlobPrefix) != 0) return false;
  const std::string decoded = HexDecode(std::string_view(blob).substr(kBlobPrefix.size()));
  if (decoded.empty()) return false;
  const std::size_t first = decoded.find('\n');
  // The first line feed must exist and must not be the last byte.
  if (first == std::string::npos || first + 1 == decoded.size()) return false;
  const std::size_t second = decoded.find('\n', first + 1);
  if (second == std::string::npos) return false;
  binding.base_url = decoded.substr(0, first);
  binding.show_id = decoded.substr(first + 1, second - first - 1);
  // The API key is everything after the second line feed, so it may contain line feeds; the base
  // URL and show id cannot.
  binding.api_key = decoded.substr(second + 1);
  // The three fields are assigned before this emptiness check, so a false result here still leaves
  // the decoded parts in binding. Earlier false returns leave binding unchanged.
  return !binding.base_url.empty() && !binding.show_id.empty() && !binding.api_key.empty();
}

std::string DocumentBindingStore::EncodeApiKeyBlob(const SyncBinding& binding) {
  return std::string(kBlobPrefix) +
         HexEncode(binding.base_url + "\n" + binding.show_id + "\n" + binding.api_key);
}

std::string DocumentBindingStore::SerializeFixtureStateMap(const FixtureStateMap& states) {
  std::size_t size = 0;  // an upper bound, so the text is built without moves
  for (const auto& [uuid, state] : states) {
    // Hex escaping at most doubles each text column. The extra 40 covers the two integer columns
    // (at most 11 characters each), five tabs, the line feed and the escape marks; each field item
    // adds '=' and ';'.
    size += 2 * (uuid.size() + state.synced_at.size() + state.field_signature.size()) + 40;
    for (const auto& [key, value] : state.fields) size += 2 * (key.size() + value.size()) + 2;
  }
  std::string out;
  out.reserve(size);
  for (const auto& [uuid, state] : states) {
    AppendTextColumn(out, uuid);
    out += '\t';
    // An absent channel or address writes an empty column, which the parser reads back as absent.
    if (state.channel) out += std::to_string(*state.channel);
    out += '\t';
    if (state.absolute_address) out += std::to_string(*state.absolute_address);
    out += '\t';
    AppendTextColumn(out, state.synced_at);
    out += '\t';
    AppendTextColumn(out, state.field_signature);
    out += '\t';
    bool first_item = true;
    for (const auto& [key, value] : state.fields) {
      // Empty keys are skipped, as the parser would drop them. Keys and values go out as hex, so
      // ';', '=' and tabs never appear inside an item.
      if (key.empty()) continue;
      if (!first_item) out += ';';
      first_item = false;
      AppendHex(out, key);
      out += '=';
      AppendHex(out, value);
    }
    out += '\n';
  }
  return out;
}

DocumentBindingStore::FixtureStateMap DocumentBindingStore::ParseFixtureStateMap(
    const std::string& text) {
  FixtureStateMap states;
  // One slot is reserved per line feed, plus one for a last line without a trailing line feed.
  states.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  ForEachLine(text, [&](std::string_view line) {
    std::string_view columns[6];
    std::size_t start = 0;
    // Columns are uuid, channel, absolute address, synced_at, field signature and fields. Missing
    // columns stay empty, and the sixth column ends at any further tab.
    for (int c = 0; c < 6 && start <= line.size(); ++c) {
      std::size_t end = line.find('\t', start);
      if (end == std::string_view::npos) end = line.size();
      columns[c] = line.substr(start, end - start);
      start = end + 1;
    }

    const std::optional<std::string> uuid = ReadTextColumn(columns[0]);
    const std::optional<std::string> synced_at = ReadTextColumn(columns[3]);
    const std::optional<std::string> signature = ReadTextColumn(columns[4]);
    // Only an undecodable text column drops the whole line; a bad integer column just leaves that
    // value absent.
    if (!uuid || !synced_at || !signature) return;  // unreadable line: no baseline

    FixtureState state;
    if (!columns[1].empty()) state.channel = ParseInt32Column(columns[1]);
    if (!columns[2].empty()) state.absolute_address = ParseInt32Column(columns[2]);
    state.synced_at = *synced_at;
    state.field_signature = *signature;

    std::string_view items = columns[5];
    if (!items.empty()) {
      state.fields.reserve(static_cast<std::size_t>(std::count(items.begin(), items.end(), ';')) +
                           1);
    }
    std::size_t item_start = 0;
    while (item_start <= items.size()) {
      std::size_t item_end = items.find(';', item_start);
      if (item_end == std::string_view::npos) item_end = items.size();
      const std::string_view item = items.substr(item_start, item_end - item_start);
      item_start = item_end + 1;
      // Items that are empty, have no '=', or whose key does not decode are skipped. A value that
      // does not decode is stored as empty, and a repeated key keeps its last value.
      if (item.empty()) continue;
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key = HexDecode(item.substr(0, equals));
      if (key.empty()) continue;
      state.fields[std::move(key)] = HexDecode(item.substr(equals + 1));
    }

    // A line with no field items still gets its integer columns as fields text; for example,
    // channel 12 becomes fields["channel"] = "12".
    if (state.fields.empty()) {
      if (state.channel) state.fields["channel"] = std::to_string(*state.channel);
      if (state.absolute_address) {
        state.fields["absolute_address"] = std::to_string(*state.absolute_address);
      }
    }
    // When a uuid appears on more than one line, the later line wins.
    states[*uuid] = std::move(state);
  });
  return states;
}

StringMap DocumentBindingStore::NormalizeFieldMapping(const StringMap& mapping) {
  StringMap out;
  for (const auto& [key, value] : mapping) {
    // This is the same filter SerializeFieldMapping applies, so the normalized mapping is exactly
    // what a serialize-then-parse round trip gives back.
    if (key.empty() || NeedsEscape(key) || NeedsEscape(value)) continue;
    out.emplace(key, value);
  }
  return out;
}

std::string DocumentBindingStore::SerializeFieldMapping(const StringMap& mapping) {
  std::string out;
  for (const auto& [key, value] : mapping) {
    if (key.empty() || NeedsEscape(key) || NeedsEscape(value)) continue;
    out += key;
    out += '\t';
    out += value;
    out += '\n';
  }
  return out;
}

StringMap DocumentBindingStore::ParseFieldMapping(const std::string& text) {
  StringMap mapping;
  ForEachLine(text, [&](std::string_view line) {
    const std::size_t tab = line.find('\t');
    // The key is the text before the first tab. A line with no tab gives a key with an empty
    // value.
    const std::string_view key = line.substr(0, tab);
    if (key.empty()) return;
    std::string_view value;
    if (tab != std::string_view::npos) {
      value = line.substr(tab + 1);
      // The value ends at any further tab, and a repeated key keeps its last value.
      value = value.substr(0, value.find('\t'));
    }
    mapping[std::string(key)] = std::string(value);
  });
  return mapping;
}

std::string DocumentBindingStore::SerializeKnownFields(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Empty names are skipped; the parser would drop their empty lines anyway.
    if (name.empty()) continue;
    out += name;
    out += '\n';
  }
  return out;
}

std::vector<std::string> DocumentBindingStore::ParseKnownFields(const std::string& text) {
  std::vector<std::string> names;
  // Every non-empty line becomes a name, in order, with duplicates kept.
  ForEachLine(text, [&](std::string_view line) { names.emplace_back(line); });
  return names;
}
}  // namespace LXSync
