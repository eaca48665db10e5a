// The hand-written JSON text of the client: escaping, the request context,
// the string-map writer and the five key-lookup readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "SyncJsonText.h"

namespace LXSync {
namespace {

using std::string;

// Builds a binding with only the document GUID set and returns what AppendV2Context writes for it,
// so the tests see the context members as bare text with no surrounding braces.
string Context(const string& guid, const string& session) {
  SyncBinding binding;
  binding.document_guid = guid;
  std::ostringstream stream;
  AppendV2Context(stream, binding, session);
  return stream.str();
}

// Runs the map through the stream writer; unlike Context, the result is a whole object, braces
// included.
string Map(const StringMap& map) {
  std::ostringstream stream;
  AppendJsonStringMap(stream, map);
  return stream.str();
}

TEST(JsonEscapeTest, EscapesByTheTable) {
  struct Case {
    string input;
    string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {string("\x01", 1), "\\u0001"},
      {"\x1b", "\\u001b"},
      {string("a\0b", 3), "a\\u0000b"},
      {"\x7f", "\x7f"},
      {"a/b", "a/b"},
      {"Caf\xc3\xa9 \xf0\x9f\x92\xa1", "Caf\xc3\xa9 \xf0\x9f\x92\xa1"},
      {"", ""},
  };
  // Both JsonEscape and the stream overload of AppendJsonEscaped are checked on the same case, so
  // the two paths must agree byte for byte.
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEscape(c.input), c.expected) << c.input;
    std::ostringstream stream;
    AppendJsonEscaped(stream, c.input);
    EXPECT_EQ(stream.str(), c.expected) << "stream form of " << c.input;
  }
}

// Every byte that is not part of a well-formed UTF-8 sequence becomes one
// U+FFFD, so that a body never carries text a strict reader refuses.
TEST(JsonEscapeTest, EachByteOutsideWellFormedUtf8BecomesAReplacement) {
  // The three-byte UTF-8 form of the replacement character, used to build every expected string
  // below.
  const string r = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    const char* what;
    string input;
    string expected;
  };
  // Replacement is per byte, not per broken sequence. In "\xe2\x82-", e2 opens a three-byte
  // sequence, 82 continues it and '-' cuts it short, so e2 and 82 each become one U+FFFD. In
  // "\xe2\xc3\xa9", only e2 is lost, because c3 a9 is itself well formed. Overlong forms,
  // surrogates and values above U+10FFFF are refused byte by byte in the same way.
  const std::vector<Case> cases = {
      {"stray continuation", "x\x80y", "x" + r + "y"},
      {"two stray continuations", "\x80\xbf", r + r},
      {"invalid lead bytes", "\xff\xfe\xf8\xc0", r + r + r + r},
      {"lead above U+10FFFF", "\xf5\x80\x80\x80", r + r + r + r},
      {"truncated at the end", "x\xe2\x82", "x" + r + r},
      {"truncated before ASCII", "\xe2\x82-\xc3.", r + r + "-" + r + "."},
      {"truncated four bytes", "\xf0\x9f\x92", r + r + r},
      {"truncated before a quote", "\xc3\"", r + "\\\""},
      {"truncated before a valid one", "\xe2\xc3\xa9", r + "\xc3\xa9"},
      {"overlong two bytes", "\xc0\x80\xc1\xbf", r + r + r + r},
      {"overlong three bytes", "\xe0\x80\xaf", r + r + r},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", r + r + r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"last surrogate", "\xed\xbf\xbf", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"control byte after a bad one", "\x80\x01", r + "\\u0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonEscape(c.input), c.expected) << c.what;
    // Starting from "<" shows that the string overload appends to its target rather than replacing
    // it.
    string appended = "<";
    AppendJsonEscaped(appended, c.input);
    EXPECT_EQ(appended, "<" + c.expected) << "string form, " << c.what;
    std::ostringstream stream;
    AppendJsonEscaped(stream, c.input);
    EXPECT_EQ(stream.str(), c.expected) << "stream form, " << c.what;
  }
}

// Well-formed text goes out byte for byte: every scalar value from U+0080 to
// U+10FFFF, the edges of each sequence length included.
TEST(JsonEscapeTest, EveryWellFormedCodePointIsWrittenAsItIs) {
  string text;
  // Walks all 1,112,064 scalar values. The surrogate block is skipped because the previous test
  // shows those bytes are replaced.
  for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // Worked example: for 0xE9 the lead byte is 0xC0 | (0xE9 >> 6) = 0xC3, and the shared last
    // byte below is 0x80 | (0xE9 & 0x3F) = 0xA9, giving C3 A9.
    if (cp < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    } else if (cp < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    }
    // Every length ends with the same continuation byte, which carries the low six bits.
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte strings, which EXPECT_EQ
  // would.
  EXPECT_TRUE(JsonEscape(text) == text);
  std::ostringstream stream;
  AppendJsonEscaped(stream, text);
  EXPECT_TRUE(stream.str() == text);
}

// An empty GUID gives "vw-client" for both ids. A non-empty one is appended to "vw-client-" for
// the client id and used as it stands for the document id. session_id appears only when the
// session is non-empty, and a quote in the GUID is escaped in both members.
TEST(JsonContextTest, ClientAndDocumentIdsAndOptionalSession) {
  EXPECT_EQ(Context("", ""),
            R"("client_id":"vw-client","document_id":"vw-client")");
  EXPECT_EQ(Context("G-1", ""),
            R"("client_id":"vw-client-G-1","document_id":"G-1")");
  EXPECT_EQ(Context("G\"1", "s-9"),
            R"("client_id":"vw-client-G\"1","document_id":"G\"1","session_id":"s-9")");
}

// Empty keys are dropped while empty values are kept. Output order follows the map's iteration, so
// for two entries either order is accepted.
TEST(JsonStringMapWriterTest, DropsEmptyKeysKeepsEmptyValues) {
  EXPECT_EQ(Map({}), "{}");
  EXPECT_EQ(Map({{"", "x"}}), "{}");
  EXPECT_EQ(Map({{"A", ""}}), R"({"A":""})");
  EXPECT_EQ(Map({{"", "x"}, {"Na\"me", "v\n"}}), R"({"Na\"me":"v\n"})");
  const string two = Map({{"A", "1"}, {"B", "2"}});
  EXPECT_TRUE(two == R"({"A":"1","B":"2"})" || two == R"({"B":"2","A":"1"})")
      << two;
}

TEST(JsonStringReaderTest, ReadsAndDecodesEveryStandardEscape) {
  EXPECT_EQ(ExtractJsonStringField(R"({"k" :  "v"})", "k"), "v");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":""})", "k"), "");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"a\nb\tc\rd\be\ff"})", "k"),
            "a\nb\tc\rd\be\ff");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"q\" s\\ sl\/"})", "k"),
            "q\" s\\ sl/");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"Caf\u00e9"})", "k"),
            "Caf\xc3\xa9");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\u20AC"})", "k"), "\xe2\x82\xac");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\ud83d\udca1"})", "k"),
            "\xf0\x9f\x92\xa1");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\u0000"})", "k"),
            string("\0", 1));
  // Lone surrogates become U+FFFD; a broken \u escape leaves the letter u.
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\ud83dx"})", "k"),
            "\xef\xbf\xbdx");
  // A low surrogate with no high one before it becomes U+FFFD on its own.
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\udca1"})", "k"), "\xef\xbf\xbd");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\ud83d\u0041"})", "k"),
            "\xef\xbf\xbd"
            "A");
  // With a bad hex digit, only the backslash is dropped and "u12G4" is kept as text; an unknown
  // escape such as \q likewise keeps just its letter.
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\u12G4"})", "k"), "u12G4");
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"\q"})", "k"), "q");
}

// The string reader answers only for a complete string value. null, a number, a missing key, a
// value cut off inside the string or just after a backslash, a missing value and empty text all
// give nullopt.
TEST(JsonStringReaderTest, AbsentForMissingNullOtherTypesAndTruncation) {
  EXPECT_EQ(ExtractJsonStringField(R"({"k":null})", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"k":5})", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"other":"v"})", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"unterminated)", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"k":"ends in \)", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"k":)", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField(R"({"k")", "k"), std::nullopt);
  EXPECT_EQ(ExtractJsonStringField("", "k"), std::nullopt);
}

TEST(JsonMemberMatchTest, KeyMatchesOnlyAsMemberName) {
  // A value that reads like the key is not the member.
  const string text =
      R"({"note":"operation","status":"delete","operation":"update_fields"})";
  // "operation" first appears as the value of "note", so the reader has to walk the member
  // structure rather than search for the word.
  EXPECT_EQ(ExtractJsonStringField(text, "operation"), "update_fields");
  // The key inside a string value, escaped quotes and all.
  const string hidden =
      R"({"symbol_name":"x\"operation\":\"delete","operation":"create_object"})";
  // The escaped quotes do not end the string value, so the text "operation":"delete" inside it is
  // never taken for a member.
  EXPECT_EQ(ExtractJsonStringField(hidden, "operation"), "create_object");
  // No such member at all: absent, even though the word is there.
  EXPECT_EQ(ExtractJsonStringField(R"(["operation", "delete"])", "operation"),
            std::nullopt);
  // Array elements are never member names.
  EXPECT_EQ(ExtractJsonIntField(R"({"list":["port",1],"port":7})", "port"), 7);
  // A name is compared once its escapes are decoded.
  EXPECT_EQ(ExtractJsonIntField(R"({"p\u006frt":7})", "port"), 7);
  // The name decodes to "po" CR "t", which is a different name, so nothing matches.
  EXPECT_EQ(ExtractJsonIntField(R"({"po\rt":7})", "port"), std::nullopt);
}

// The members are those of the object the text opens with, at its own level.
TEST(JsonMemberMatchTest, OnlyTheOpeningObjectsOwnMembers) {
  struct Case {
    string text;
    std::optional<string> id;
  };
  // Nested objects and arrays at any depth are skipped whole, and of duplicate names the first
  // wins. Leading whitespace before the opening brace is allowed, and a cut-off text is still read
  // up to the cut. Text that does not start with '{', or a member after the first object closes,
  // is never read.
  const std::vector<Case> cases = {
      {R"({"inner":{"id":"nested"},"id":"top"})", "top"},
      {R"({"list":[{"id":"in array"}],"id":"top"})", "top"},
      {R"({"list":[["x",{"id":"deep"}]],"map":{"m":{"id":"deeper"}},"id":"top"})", "top"},
      {R"({"inner":{"id":"nested"}})", std::nullopt},
      {R"({"id":"first","id":"second"})", "first"},
      {" \n\t{\"id\" \n :\t\"spaced\"}", "spaced"},
      // Truncated: what stands before the cut is read.
      {R"({"id":"v","inner":{"x")", "v"},
      {R"({"inner":{"id":"n")", std::nullopt},
      // Not an object, or past its end.
      {R"([{"id":"x"}])", std::nullopt},
      {R"(x{"id":"x"})", std::nullopt},
      {R"({"a":1}{"id":"after"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractJsonStringField(c.text, "id"), c.id) << c.text;
  }
  // The quote must precede the name: a longer key does not match.
  EXPECT_EQ(ExtractJsonIntField(R"({"committed_candidate_count":4})",
                                "candidate_count"),
            std::nullopt);
  // A colon followed only by whitespace to the end of the text gives npos, so callers never get an
  // offset past the end.
  EXPECT_EQ(FindJsonTopLevelMemberValue(R"({"a":   )", "a"), string::npos);
}

// The bool reader is true when the value starts with "true" or with the digit 1, so "10" and
// "trueish" count. Quoted, upper-case, negative and non-literal values are false, and so are a
// missing member and a truncated one.
TEST(JsonBoolReaderTest, TrueOnlyForTrueOrLeadingOne) {
  struct Case {
    string value;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"true", true},   {"1", true},       {"10", true},   {"trueish", true},
      {"false", false}, {"0", false},      {"null", false}, {"\"true\"", false},
      {"TRUE", false},  {"-1", false},     {"{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractJsonBoolField("{\"b\": " + c.value + "}", "b"), c.expected)
        << c.value;
  }
  EXPECT_FALSE(ExtractJsonBoolField(R"({"c":true})", "b"));
  EXPECT_FALSE(ExtractJsonBoolField(R"({"b":)", "b"));
}

TEST(JsonIntReaderTest, SignedThirtyTwoBitByTheTable) {
  struct Case {
    string value;
    std::optional<std::int32_t> expected;
  };
  // An optional sign and leading zeros are accepted, and digits are read up to the first
  // non-digit, so "12.9" gives 12 and "1e3" gives 1. Anything outside int32 gives nullopt, as does
  // a bare sign or a value that does not start with a sign or digit.
  const std::vector<Case> cases = {
      {"-7", -7},
      {"+5", 5},
      {"0009", 9},
      {"-0", 0},
      {"12.9", 12},
      {"1e3", 1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"{\"x\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractJsonIntField("{\"n\":" + c.value + "}", "n"), c.expected)
        << c.value;
  }
  // No closing brace is needed once the digits have been read.
  EXPECT_EQ(ExtractJsonIntField(R"({"n":7)", "n"), 7);
  EXPECT_EQ(ExtractJsonIntField(R"({"m":7})", "n"), std::nullopt);
}

TEST(JsonArrayReaderTest, StringsUntilTheFirstNonString) {
  using List = std::vector<string>;
  // Empty strings are dropped, and the first non-string element ends the list. A nested array,
  // null or a plain string gives an empty list. Missing commas are tolerated, escapes are decoded,
  // and a final string cut off at the end of the text is still kept, unlike
  // ExtractJsonStringField.
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":["a","","b"]})", "a"),
            (List{"a", "b"}));
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":["a",1,"b"]})", "a"),
            (List{"a"}));
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":[["x"]]})", "a"), List{});
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":null})", "a"), List{});
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":"x"})", "a"), List{});
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":[ "x" "y" , "z" ]})", "a"),
            (List{"x", "y", "z"}));
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":["L\nF","\u00e9","q\""]})", "a"),
            (List{"L\nF", "\xc3\xa9", "q\""}));
  EXPECT_EQ(ExtractJsonStringArrayField(R"({"a":["x","trunc)", "a"),
            (List{"x", "trunc"}));
}

TEST(JsonMapReaderTest, StringsLiteralsAndDuplicates) {
  // Non-string values are kept as their literal text ("5", "true", "null"). For a repeated key the
  // later value wins, the reverse of the string-field reader, and the empty key is kept, although
  // the writer drops it.
  const StringMap map = ExtractJsonStringMapField(
      R"({"m":{"n":5,"t":true,"z":null,"s":"x","e":"","":"empty key","s":"last"}})",
      "m");
  EXPECT_EQ(map, (StringMap{{"n", "5"},
                            {"t", "true"},
                            {"z", "null"},
                            {"s", "last"},
                            {"e", ""},
                            {"", "empty key"}}));
}

TEST(JsonMapReaderTest, DecodesKeysAndValues) {
  const StringMap map = ExtractJsonStringMapField(
      R"({"m":{"Na\u00efve \"k\"":"line\nbreak","k2":"Caf\u00e9"}})", "m");
  EXPECT_EQ(map, (StringMap{{"Na\xc3\xafve \"k\"", "line\nbreak"},
                            {"k2", "Caf\xc3\xa9"}}));
}

TEST(JsonMapReaderTest, BracesInStringsAndMalformedObjects) {
  // Braces and brackets inside strings do not end the map. An unterminated map, null or {} gives
  // an empty map, and a missing value reads as an empty string.
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":{"a":"}{","b":"]"}})", "m"),
            (StringMap{{"a", "}{"}, {"b", "]"}}));
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":{"a":"1")", "m"), StringMap{});
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":null})", "m"), StringMap{});
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":{}})", "m"), StringMap{});
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":{"a":}})", "m"),
            (StringMap{{"a", ""}}));
  // A nested object is cut at its first comma, as the lookup reads text.
  EXPECT_EQ(ExtractJsonStringMapField(R"({"m":{"o":{"x":1,"y":2}}})", "m"),
            (StringMap{{"o", "{\"x\":1"}, {"y", "2}"}}));
}

TEST(JsonReadersTest, EveryPrefixOfAnAnswerIsSafe) {
  const string answer =
      R"({"s":"a\"b\u00e9\ud83d\udca1","b":true,"n":-12,"l":["x","y\\"],)"
      R"("m":{"k":"v","n":1,"o":{"p":"}"}}})";
  // Every prefix of a full answer is run through all five readers. Results are not checked, so the
  // loop passes as long as no reader reads past the prefix or crashes on it.
  for (std::size_t length = 0; length <= answer.size(); ++length) {
    const string prefix = answer.substr(0, length);
    (void)ExtractJsonStringField(prefix, "s");
    (void)ExtractJsonBoolField(prefix, "b");
    (void)ExtractJsonIntField(prefix, "n");
    (void)ExtractJsonStringArrayField(prefix, "l");
    (void)ExtractJsonStringMapField(prefix, "m");
  }
  // The full answer is then checked, to show the prefixes came from text the readers do decode.
  EXPECT_EQ(ExtractJsonStringField(answer, "s"),
            "a\"b\xc3\xa9\xf0\x9f\x92\xa1");
  EXPECT_EQ(ExtractJsonStringMapField(answer, "m").at("k"), "v");
}

TEST(TrimTest, StandardWhiteSpaceOnly) {
  // Only the standard whitespace (space, tab, CR, LF, VT, FF) is trimmed from both ends. The
  // single byte 0xA0 is kept, and all-whitespace input becomes empty.
  EXPECT_EQ(Trim("  \t{\"a\": 1}\r\n\v\f"), "{\"a\": 1}");
  EXPECT_EQ(Trim(" \n "), "");
  EXPECT_EQ(Trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(PercentEncodeTest, UnreservedStaysEverythingElseEncoded) {
  // Letters, digits and "-_.~" stay as they are. Everything else is encoded as %XX in upper-case
  // hex, one escape per UTF-8 byte.
  EXPECT_EQ(PercentEncodePathSegment("show-1_A.b~9"), "show-1_A.b~9");
  EXPECT_EQ(PercentEncodePathSegment("../x?y#z"), "..%2Fx%3Fy%23z");
  // A segment that is exactly "." or ".." has its dots encoded too, while dots inside a longer
  // segment such as "../x" stay.
  EXPECT_EQ(PercentEncodePathSegment(".."), "%2E%2E");
  EXPECT_EQ(PercentEncodePathSegment("."), "%2E");
  EXPECT_EQ(PercentEncodePathSegment("a b%\xc3\xa9"), "a%20b%25%C3%A9");
}

}  // namespace
}  // namespace LXSync
