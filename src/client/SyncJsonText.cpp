#include "SyncJsonText.h"

#include <cstring>

namespace LXSync {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsJsonTextSpace(text[pos])) ++pos;
  return pos;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hexadecimal digits at `pos`; -1 when they are not there.
long ReadHex4(std::string_view text, std::size_t pos) {
  if (pos > text.size() || text.size() - pos < 4) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexDigitValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 for
// ASCII); 0 when the byte there does not start one: a stray continuation, a
// lead that no scalar value uses, a truncated sequence, an overlong form, a
// surrogate or a value above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF; every later byte is a plain continuation byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

constexpr char kReplacementUtf8[] = "\xef\xbf\xbd";  // U+FFFD

template <typename Out>
void EscapeInto(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4],
                                   kHex[byte & 0x0F]};
          out.append(escaped, sizeof escaped);
        } else if (byte < 0x80) {
          out.push_back(c);
        } else if (const std::size_t length = Utf8SequenceLength(text, i)) {
          out.append(text.data() + i, length);
          i += length;
          continue;
        } else {
          out.append(kReplacementUtf8, sizeof kReplacementUtf8 - 1);
        }
      }
    }
    ++i;
  }
}

// Adapts an ostream to the few string operations EscapeInto uses, writing
// unescaped runs in one piece.
struct StreamSink {
  std::ostream& stream;
  StreamSink& operator+=(const char* text) {
    stream << text;
    return *this;
  }
  void append(const char* data, std::size_t size) {
    stream.write(data, static_cast<std::streamsize>(size));
  }
  void push_back(char c) { stream.put(c); }
};

void WriteQuoted(std::ostream& stream, std::string_view text) {
  stream.put('"');
  AppendJsonEscaped(stream, text);
  stream.put('"');
}

}  // namespace

bool IsJsonTextSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::string Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsJsonTextSpace(text[begin])) ++begin;
  while (end > begin && IsJsonTextSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  EscapeInto(out, text);
  return out;
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
  EscapeInto(out, text);
}

void AppendJsonEscaped(std::ostream& out, std::string_view text) {
  // Runs of bytes that need no escape go out in one write.
  std::size_t run_start = 0;
  StreamSink sink{out};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    // A byte to escape, or one outside well-formed UTF-8 (replaced).
    if (i > run_start) sink.append(text.data() + run_start, i - run_start);
    EscapeInto(sink, text.substr(i, 1));
    ++i;
    run_start = i;
  }
  if (text.size() > run_start) {
    sink.append(text.data() + run_start, text.size() - run_start);
  }
}

void AppendV2Context(std::ostream& stream, const SyncBinding& binding,
                     const std::string& session_id) {
  const std::string& guid = binding.document_guid;
  stream << "\"client_id\":\"";
  if (guid.empty()) {
    stream << "vw-client";
  } else {
    stream << "vw-client-";
    AppendJsonEscaped(stream, guid);
  }
  stream << "\",\"document_id\":";
  WriteQuoted(stream, guid.empty() ? std::string_view("vw-client") : guid);
  if (!session_id.empty()) {
    stream << ",\"session_id\":";
    WriteQuoted(stream, session_id);
  }
}

void AppendJsonStringMap(std::ostream& stream, const StringMap& map) {
  stream.put('{');
  bool first = true;
  for (const auto& [key, value] : map) {
    if (key.empty()) continue;
    if (!first) stream.put(',');
    first = false;
    WriteQuoted(stream, key);
    stream.put(':');
    WriteQuoted(stream, value);
  }
  stream.put('}');
}

std::size_t FindJsonStringEnd(std::string_view json, std::size_t open_quote) {
  // A quote closes the string unless an odd run of backslashes precedes it
  // (each backslash protects the next byte).
  std::size_t from = open_quote + 1;
  while (from < json.size()) {
    const void* found =
        std::memchr(json.data() + from, '"', json.size() - from);
    if (found == nullptr) return npos;
    const std::size_t quote =
        static_cast<std::size_t>(static_cast<const char*>(found) - json.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > open_quote + 1 &&
           json[quote - backslashes - 1] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return npos;
}

std::size_t FindMatchingJsonBracket(std::string_view json, std::size_t open) {
  if (open >= json.size() || (json[open] != '{' && json[open] != '[')) {
    return npos;
  }
  const char opener = json[open];
  const char closer = opener == '{' ? '}' : ']';
  std::size_t depth = 0;
  for (std::size_t i = open; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      i = FindJsonStringEnd(json, i);
      if (i == npos) return npos;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer) {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

std::size_t FindMatchingJsonBrace(std::string_view json, std::size_t open_brace) {
  if (open_brace >= json.size() || json[open_brace] != '{') return npos;
  return FindMatchingJsonBracket(json, open_brace);
}

bool JsonNameEquals(std::string_view json, std::size_t open_quote, std::size_t close_quote,
                    std::string_view key) {
  const std::string_view raw = json.substr(open_quote + 1, close_quote - open_quote - 1);
  if (raw.find('\\') == npos) return raw == key;
  std::size_t end = npos;
  return DecodeJsonString(json, open_quote, end) == key;
}

std::string DecodeJsonString(std::string_view json, std::size_t open_quote,
                             std::size_t& end) {
  std::string out;
  std::size_t i = open_quote + 1;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      end = i;
      return out;
    }
    if (c != '\\') {
      // Copy the run of plain bytes up to the next quote or escape at once.
      std::size_t run_end = i + 1;
      while (run_end < json.size() && json[run_end] != '"' &&
             json[run_end] != '\\') {
        ++run_end;
      }
      out.append(json.data() + i, run_end - i);
      i = run_end;
      continue;
    }
    if (i + 1 >= json.size()) break;  // a lone backslash at the very end
    const char escaped = json[i + 1];
    i += 2;
    switch (escaped) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const long unit = ReadHex4(json, i);
        if (unit < 0) {
          out.push_back('u');  // not a \u escape: the letter stands alone
          break;
        }
        i += 4;
        std::uint32_t code_point = static_cast<std::uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate joins a following \u low surrogate.
          long low = -1;
          if (i + 1 < json.size() && json[i] == '\\' && json[i + 1] == 'u') {
            low = ReadHex4(json, i + 2);
          }
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code_point = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800)
                                    << 10) +
                         (static_cast<std::uint32_t>(low) - 0xDC00);
            i += 6;
          } else {
            code_point = kReplacementCharacter;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          code_point = kReplacementCharacter;
        }
        AppendUtf8(out, code_point);
        break;
      }
      default:
        out.push_back(escaped);  // \" \\ \/ and any other byte stand as is
    }
  }
  end = npos;
  return out;
}

namespace {

// One walk over the members of the object whose "{" is at `open_brace`.
// Returns the value of its own member `key` (the first one). When `nested`
// is given, it also notes there the first member of that name in an object
// nested in it, never one inside the object or array value of a member named
// `sealed_key`; without it, nested values are passed over. Names are
// compared decoded, as the map reader decodes its keys.
std::size_t WalkJsonObjectMembers(std::string_view json, std::size_t open_brace,
                                  std::string_view key, std::string_view sealed_key,
                                  std::size_t* nested) {
  if (open_brace >= json.size() || json[open_brace] != '{') return npos;
  std::size_t depth = 0;  // brackets open outside strings; 1 = own level
  for (std::size_t i = open_brace; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '{' || c == '[') {
      ++depth;
      continue;
    }
    if (c == '}' || c == ']') {
      if (--depth == 0) break;  // the object ends
      continue;
    }
    if (c != '"') continue;
    const std::size_t end = FindJsonStringEnd(json, i);
    if (end == npos) break;
    const std::size_t name = i;
    i = end;
    if (depth != 1 && nested == nullptr) continue;  // inside a nested value
    const std::size_t colon = SkipSpace(json, end + 1);
    if (colon >= json.size() || json[colon] != ':') continue;  // a value
    const std::size_t value = SkipSpace(json, colon + 1);
    if (value >= json.size()) break;
    if (JsonNameEquals(json, name, end, key)) {
      if (depth == 1) return value;
      if (*nested == npos) *nested = value;
    }
    if (nested != nullptr && (json[value] == '{' || json[value] == '[') &&
        JsonNameEquals(json, name, end, sealed_key)) {
      // The sealed value is passed over whole, ending exactly where its
      // reader ends it (a map at its matching "}", whatever "]" it holds);
      // nothing inside it is a member. Unclosed, it runs to the end.
      i = FindMatchingJsonBracket(json, value);
      if (i == npos) break;
    }
  }
  return npos;
}

}  // namespace

std::size_t FindJsonTopLevelMemberValue(std::string_view json, std::string_view key) {
  return WalkJsonObjectMembers(json, SkipSpace(json, 0), key, {}, nullptr);
}

std::size_t FindJsonObjectMemberValue(std::string_view json,
                                      std::size_t open_brace,
                                      std::string_view key,
                                      std::string_view sealed_key) {
  std::size_t nested = npos;
  const std::size_t own = WalkJsonObjectMembers(json, open_brace, key, sealed_key, &nested);
  return own != npos ? own : nested;
}

std::optional<std::string> ReadJsonStringValue(std::string_view json,
                                               std::size_t value) {
  if (value >= json.size() || json[value] != '"') return std::nullopt;
  std::size_t end = npos;
  std::string text = DecodeJsonString(json, value, end);
  if (end == npos) return std::nullopt;
  return text;
}

bool ReadJsonBoolValue(std::string_view json, std::size_t value) {
  if (value >= json.size()) return false;
  const std::string_view rest = json.substr(value);
  return rest.substr(0, 4) == "true" || rest.front() == '1';
}

std::optional<std::int32_t> ReadJsonIntValue(std::string_view json,
                                             std::size_t value) {
  if (value >= json.size()) return std::nullopt;
  const std::string_view rest = json.substr(value);
  if (rest.substr(0, 4) == "null") return std::nullopt;
  std::size_t pos = 0;
  bool negative = false;
  if (rest[pos] == '+' || rest[pos] == '-') {
    negative = rest[pos] == '-';
    ++pos;
  }
  const std::size_t digits_begin = pos;
  while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') ++pos;
  if (pos == digits_begin) return std::nullopt;
  // Accumulate as a 64-bit magnitude; anything beyond the 32-bit range is
  // rejected as soon as it is exceeded.
  std::int64_t magnitude = 0;
  for (std::size_t i = digits_begin; i < pos; ++i) {
    magnitude = magnitude * 10 + (rest[i] - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(signed_value);
}

std::vector<std::string> ReadJsonStringArrayValue(std::string_view json,
                                                  std::size_t value) {
  std::vector<std::string> list;
  std::size_t pos = value;
  if (pos >= json.size() || json[pos] != '[') return list;
  ++pos;
  while (pos < json.size()) {
    pos = SkipSpace(json, pos);
    if (pos >= json.size() || json[pos] != '"') break;
    std::size_t end = npos;
    std::string element = DecodeJsonString(json, pos, end);
    if (!element.empty()) list.push_back(std::move(element));
    if (end == npos) break;  // ran to the end: taken with what was read
    pos = SkipSpace(json, end + 1);
    if (pos < json.size() && json[pos] == ',') ++pos;
  }
  return list;
}

StringMap ReadJsonStringMapValue(std::string_view json, std::size_t value) {
  StringMap map;
  const std::size_t open = value;
  if (open >= json.size() || json[open] != '{') return map;
  const std::size_t close = FindMatchingJsonBrace(json, open);
  if (close == npos) return map;
  const std::string_view body = json.substr(open + 1, close - open - 1);

  std::size_t pos = 0;
  while (true) {
    pos = SkipSpace(body, pos);
    if (pos >= body.size() || body[pos] != '"') break;
    std::size_t key_end = npos;
    std::string name = DecodeJsonString(body, pos, key_end);
    if (key_end == npos) break;
    pos = SkipSpace(body, key_end + 1);
    if (pos >= body.size() || body[pos] != ':') break;
    pos = SkipSpace(body, pos + 1);

    std::string text;
    std::size_t value_end = body.size();
    if (pos < body.size() && body[pos] == '"') {
      std::size_t end = npos;
      text = DecodeJsonString(body, pos, end);
      value_end = end == npos ? body.size() : end + 1;
    } else if (pos < body.size()) {
      const std::size_t comma = body.find(',', pos);
      value_end = comma == npos ? body.size() : comma;
      text = Trim(body.substr(pos, value_end - pos));
    }
    map.insert_or_assign(std::move(name), std::move(text));

    const std::size_t comma = body.find(',', value_end);
    if (comma == npos) break;
    pos = comma + 1;
  }
  return map;
}

std::optional<std::string> ExtractJsonStringField(std::string_view json,
                                                  std::string_view key) {
  return ReadJsonStringValue(json, FindJsonTopLevelMemberValue(json, key));
}

bool ExtractJsonBoolField(std::string_view json, std::string_view key) {
  return ReadJsonBoolValue(json, FindJsonTopLevelMemberValue(json, key));
}

std::optional<std::int32_t> ExtractJsonIntField(std::string_view json,
                                                std::string_view key) {
  return ReadJsonIntValue(json, FindJsonTopLevelMemberValue(json, key));
}

std::vector<std::string> ExtractJsonStringArrayField(std::string_view json,
                                                     std::string_view key) {
  return ReadJsonStringArrayValue(json, FindJsonTopLevelMemberValue(json, key));
}

StringMap ExtractJsonStringMapField(std::string_view json,
                                    std::string_view key) {
  return ReadJsonStringMapValue(json, FindJsonTopLevelMemberValue(json, key));
}

std::string PercentEncodePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." are dot segments that a URL library folds away; written
  // encoded they stay one ordinary segment.
  if (segment == "." || segment == "..") {
    return segment.size() == 1 ? "%2E" : "%2E%2E";
  }
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') ||
                            (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace LXSync
