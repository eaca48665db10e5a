// JSON text helpers of the sync service client.
//
// The client writes its request bodies by hand into a text stream and reads
// the service's answers by key lookup; there is no document tree. Writers:
// `JsonEscape`, `AppendV2Context` (the members that open every v2 body) and
// `AppendJsonStringMap`. Readers: the five `ExtractJson...Field` lookups.
//
// Reader rules, shared by all five:
//   - A key matches only a member of the object that the text opens with
//     (after white space), at that object's own level: a member name,
//     followed by optional white space and ":", compared once its escapes
//     are decoded. The first such member wins. Members of objects nested in
//     it, within arrays too, are its data and never match; nor does a value
//     that merely reads like a key, nor anything when the text does not open
//     with an object.
//   - Strings are decoded with every standard JSON escape (\" \\ \/ \b \f \n
//     \r \t and \uXXXX, surrogate pairs joined into UTF-8, a lone surrogate
//     becoming U+FFFD); any other escaped byte stands for itself. This holds
//     for string values, array elements, map keys and map values.
//   - Malformed, truncated or unexpected text never throws and never reads
//     past the text: the reader gives its empty result (absent, false, an
//     empty list or map).
//
// All functions are pure and thread-safe; texts are byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SyncRecords.h"

namespace LXSync {

// White space as the C locale's isspace counts it: space, \t \n \v \f \r.
bool IsJsonTextSpace(char c);

// The text without leading and trailing white space; inner white space stays.
std::string Trim(std::string_view text);

// Escaped form of `text` without the surrounding quotes: \b \t \n \f \r, \"
// and \\ by name, other bytes below 0x20 as \u00xx (lowercase hex), every
// other byte (the solidus and DEL included) as is. Well-formed UTF-8 is
// copied unchanged; each byte that is not part of a well-formed sequence
// (stray continuation, invalid lead, truncated, overlong, surrogate, above
// U+10FFFF) becomes U+FFFD, so every written text is valid UTF-8.
std::string JsonEscape(std::string_view text);
void AppendJsonEscaped(std::string& out, std::string_view text);
void AppendJsonEscaped(std::ostream& out, std::string_view text);

// Writes "client_id", "document_id" and, when `session_id` is not empty,
// "session_id", compactly, with no leading or trailing comma.
void AppendV2Context(std::ostream& stream, const SyncBinding& binding,
                     const std::string& session_id);

// Writes `map` as a compact JSON object of strings in the map's iteration
// order, leaving out entries whose key is empty.
void AppendJsonStringMap(std::ostream& stream, const StringMap& map);

// Readers. Each takes the JSON text and the bare key name.
std::optional<std::string> ExtractJsonStringField(std::string_view json,
                                                  std::string_view key);
bool ExtractJsonBoolField(std::string_view json, std::string_view key);
std::optional<std::int32_t> ExtractJsonIntField(std::string_view json,
                                                std::string_view key);
std::vector<std::string> ExtractJsonStringArrayField(std::string_view json,
                                                     std::string_view key);
StringMap ExtractJsonStringMapField(std::string_view json,
                                    std::string_view key);

// The readers' second half: the value that starts at offset `value` (as
// found by one of the searches below; npos gives the empty result).
std::optional<std::string> ReadJsonStringValue(std::string_view json,
                                               std::size_t value);
bool ReadJsonBoolValue(std::string_view json, std::size_t value);
std::optional<std::int32_t> ReadJsonIntValue(std::string_view json,
                                             std::size_t value);
std::vector<std::string> ReadJsonStringArrayValue(std::string_view json,
                                                  std::size_t value);
StringMap ReadJsonStringMapValue(std::string_view json, std::size_t value);

// Lower-level pieces shared by the readers and the answer cutters.

// Offset of the first byte of the value of the first own member named `key`
// of the object that the text opens with (after white space), white space
// after the ":" skipped: the lookup of every reader above. Members of nested
// objects and arrays are passed over. npos when there is none, nothing
// follows the ":" or the text does not open with "{".
std::size_t FindJsonTopLevelMemberValue(std::string_view json, std::string_view key);

// Offset of the value of the member `key` of the object whose "{" is at
// `open_brace`: the object's own member when it has one; otherwise the first
// member of that name in an object nested in it, never one inside the object
// or array value of a member named `sealed_key` (whose member names are data,
// such as field names chosen by users; that value ends at its matching
// bracket, where the map reader ends it). npos when there is none.
std::size_t FindJsonObjectMemberValue(std::string_view json,
                                      std::size_t open_brace,
                                      std::string_view key,
                                      std::string_view sealed_key);

// Offset of the quote that closes the string token opening at `open_quote`
// (a backslash protects the next byte); npos when the text ends first.
std::size_t FindJsonStringEnd(std::string_view json, std::size_t open_quote);

// Offset of the "}" matching the "{" at `open_brace`, counting braces outside
// strings only; npos when the text ends first.
std::size_t FindMatchingJsonBrace(std::string_view json,
                                  std::size_t open_brace);

// Offset of the bracket that closes the "{" or "[" at `open`, counting only
// that kind of bracket outside strings; npos when the text ends first or no
// bracket stands at `open`.
std::size_t FindMatchingJsonBracket(std::string_view json, std::size_t open);

// True when the string token between the quotes at `open_quote` and
// `close_quote` names `key` once its escapes are decoded.
bool JsonNameEquals(std::string_view json, std::size_t open_quote, std::size_t close_quote,
                    std::string_view key);

// Decodes the string token opening at `open_quote`. On return `end` is the
// offset of the closing quote, or npos when the text ended first (the
// decoded text then holds what was read).
std::string DecodeJsonString(std::string_view json, std::size_t open_quote,
                             std::size_t& end);

// Percent-encodes one URL path segment: unreserved bytes (A-Z a-z 0-9 - . _ ~)
// stay, every other byte becomes %XX with uppercase hexadecimal digits. The
// dot segments "." and ".." are written encoded, so that no segment can move
// a request to another path.
std::string PercentEncodePathSegment(std::string_view segment);

}  // namespace LXSync
