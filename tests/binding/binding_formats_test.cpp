// The texts the binding store owns: setting-key hash and keys, connection
// blob, fixture-states text, field-mapping and known-fields texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "DocumentBindingStore.h"
#include "FakeVWHost.h"

namespace LXSync {
namespace {

using Store = DocumentBindingStore;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(SettingKeyHash, MatchesKnownVectors) {
  EXPECT_EQ(Store::HashDocId(""), "14650fb0739d0383");  // the start value itself
  EXPECT_EQ(Store::HashDocId("abc"), "e16801510db89efd");
  // ABC and aBc hash the same as abc, so ASCII letters are folded before hashing.
  EXPECT_EQ(Store::HashDocId("ABC"), "e16801510db89efd");
  EXPECT_EQ(Store::HashDocId("aBc"), "e16801510db89efd");
  EXPECT_EQ(Store::HashDocId("active-document"), "fcf324c38ae49489");
  EXPECT_EQ(Store::HashDocId("/Users/a/Show.vwx"), "d2a91719277e2947");
  // No leading zeros: this hash has only 14 digits.
  EXPECT_EQ(Store::HashDocId("k21400"), "ad7b484dabc0c3");
}

TEST(SettingKeyHash, OnlyAsciiLettersFoldInTheDefaultLocale) {
  // Bytes above 127 pass unchanged, so UTF-8 capitals do not fold.
  EXPECT_NE(Store::HashDocId("\xC3\x84"), Store::HashDocId("\xC3\xA4"));
  // The two paths differ only in ASCII letters, so they match although the UTF-8 bytes of the name
  // pass unchanged.
  EXPECT_EQ(Store::HashDocId("/DOCS/Ä.vwx"), Store::HashDocId("/docs/Ä.vwx"));
}

TEST(PerDrawingKey, IsNameDocAndIdentityHashAskedAtEachCall) {
  FakeVWHost host;
  Store store(host);
  // Key appends __doc__ and the identity hash to the name. The count of two shows that the
  // identity is asked again on every call rather than remembered.
  EXPECT_EQ(store.Key("cursor"), "cursor__doc__fcf324c38ae49489");
  host.document_identity = "/Users/a/Show.vwx";
  EXPECT_EQ(store.Key("enabled"), "enabled__doc__d2a91719277e2947");
  EXPECT_EQ(host.CallCount("GetActiveDocumentIdentity"), 2u);
}

// Every part that the per-binding key hashes is filled in, and each test changes one part at a
// time from here.
SyncBinding BindingAt(const std::string& base_url) {
  SyncBinding b;
  b.document_identity = "/Users/a/Show.vwx";
  b.base_url = base_url;
  b.show_id = "show-1";
  b.api_key = "sekrit";
  b.document_guid = "vwdoc-1";
  return b;
}

TEST(PerBindingKey, HashesIdentityOriginShowKeyAndGuid) {
  EXPECT_EQ(Store::RuntimeSettingKey(BindingAt("http://127.0.0.1:51000"), "pending_apply_ack"),
            "pending_apply_ack__binding__d01c394e90ef1a2c");
  EXPECT_EQ(Store::RuntimeSettingKey(BindingAt("http://127.0.0.2:5000"), "x"),
            "x__binding__c5d7c6a6783b977c");
}

TEST(PerBindingKey, LoopbackPortsShareOneOrigin) {
  const std::string local =
      Store::RuntimeSettingKey(BindingAt("http://127.0.0.1:51000"), "fixture_symbol:Spot");
  EXPECT_EQ(Store::RuntimeSettingKey(BindingAt("http://127.0.0.1:51234/"), "fixture_symbol:Spot"),
            local);
  EXPECT_EQ(Store::RuntimeSettingKey(BindingAt("http://localhost:8080"), "fixture_symbol:Spot"),
            local);
  // Other loopback addresses, another scheme or other case are other origins.
  for (const char* url : {"http://127.0.0.2:51000", "https://127.0.0.1:51000",
                          "HTTP://127.0.0.1:51000", "http://LOCALHOST:1", "http://127.0.0.1"}) {
    EXPECT_NE(Store::RuntimeSettingKey(BindingAt(url), "fixture_symbol:Spot"), local) << url;
  }
}

TEST(PerBindingKey, EveryPartOfTheBindingCounts) {
  const SyncBinding base = BindingAt("http://127.0.0.1:1");
  const std::string key = Store::RuntimeSettingKey(base, "k");
  SyncBinding b = base;
  b.document_identity = "/other";
  EXPECT_NE(Store::RuntimeSettingKey(b, "k"), key);
  b = base;
  b.show_id = "show-2";
  EXPECT_NE(Store::RuntimeSettingKey(b, "k"), key);
  b = base;
  b.api_key = "other";
  EXPECT_NE(Store::RuntimeSettingKey(b, "k"), key);
  b = base;
  b.document_guid = "vwdoc-2";
  EXPECT_NE(Store::RuntimeSettingKey(b, "k"), key);
  b = base;
  // cursor and enabled are not hashed, so advancing the cursor or switching sync on keeps the same
  // per-binding settings.
  b.cursor = "c";  // not part of the key
  b.enabled = true;
  EXPECT_EQ(Store::RuntimeSettingKey(b, "k"), key);
}

// The stored acknowledgement outlives a new API key: its key is the
// per-binding key with the API key left out (an empty text in its place).
TEST(PerBindingKey, AcknowledgementKeyLeavesTheApiKeyOut) {
  const SyncBinding base = BindingAt("http://127.0.0.1:51000");
  const std::string key = Store::AcknowledgementSettingKey(base);
  EXPECT_EQ(key, "pending_apply_ack__binding__2749695d2b32aa40");
  // The earlier acknowledgement key is the plain per-binding key, which still includes the API
  // key, so it differs from the new one.
  EXPECT_EQ(Store::EarlierAcknowledgementSettingKey(base),
            Store::RuntimeSettingKey(base, "pending_apply_ack"));
  EXPECT_NE(key, Store::EarlierAcknowledgementSettingKey(base));
  const struct {
    const char* change;
    std::function<void(SyncBinding&)> apply;
    bool same_key;
  } kCases[] = {
      {"a new API key", [](SyncBinding& b) { b.api_key = "rotated"; }, true},
      {"another loopback port", [](SyncBinding& b) { b.base_url = "http://localhost:8080"; }, true},
      {"another drawing", [](SyncBinding& b) { b.document_identity = "/other"; }, false},
      {"another origin", [](SyncBinding& b) { b.base_url = "http://127.0.0.2:51000"; }, false},
      {"another show", [](SyncBinding& b) { b.show_id = "show-2"; }, false},
      {"another GUID", [](SyncBinding& b) { b.document_guid = "vwdoc-2"; }, false},
  };
  // Each case changes one part of the base binding. Only a new API key or another loopback port
  // may leave the acknowledgement key unchanged.
  for (const auto& c : kCases) {
    SyncBinding b = base;
    c.apply(b);
    EXPECT_EQ(Store::AcknowledgementSettingKey(b) == key, c.same_key) << c.change;
  }
}

// --- Connection blob --------------------------------------------------------

std::string Hex(const std::string& text) {
  // Uppercase digits, the form that EncodeApiKeyBlob writes, so the expected blobs here are built
  // independently of the store.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Lowercases the hex digits to show that decoding accepts either case after the prefix.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ConnectionBlob, EncodesUppercaseHexOfTheThreeLines) {
  SyncBinding b;
  b.base_url = "http://127.0.0.1:51000";
  b.show_id = "42";
  b.api_key = "k";
  // The blob is the fixed prefix followed by the hex of base_url, show_id and api_key joined by
  // line feeds. An empty binding therefore encodes to the two line feeds alone.
  EXPECT_EQ(Store::EncodeApiKeyBlob(b), "LXCFG1:" + Hex("http://127.0.0.1:51000\n42\nk"));
  EXPECT_EQ(Store::EncodeApiKeyBlob(SyncBinding()), "LXCFG1:0A0A");
}

// One decode case, recording whether it is accepted and whether the three strings were written,
// either way.
struct BlobCase {
  const char* name;
  std::string blob;
  bool accepted;
  bool touched;  // the three strings were overwritten
  std::string base_url, show_id, api_key;
};

TEST(ConnectionBlob, DecodeTable) {
  const std::string good = Hex("http://h:1\nshow\nkey");
  // The prefix must match exactly and the hex must have an even count of valid digits. The decoded
  // text splits at its first two line feeds, with anything after the second kept in the key. All
  // three parts are written, and the blob is then refused if any of them is empty.
  const BlobCase cases[] = {
      {"upper hex", "LXCFG1:" + good, true, true, "http://h:1", "show", "key"},
      {"lower hex", "LXCFG1:" + Lower(good), true, true, "http://h:1", "show", "key"},
      {"third line feed stays in key", "LXCFG1:" + Hex("u\ns\nk\nmore"), true, true, "u", "s",
       "k\nmore"},
      {"lower-case prefix", "lxcfg1:" + good, false, false, "", "", ""},
      {"leading blank", " LXCFG1:" + good, false, false, "", "", ""},
      {"trailing line feed", "LXCFG1:" + good + "\n", false, false, "", "", ""},
      {"odd length", "LXCFG1:" + good.substr(1), false, false, "", "", ""},
      {"non-hex digit", "LXCFG1:" + good.substr(2) + "G0", false, false, "", "", ""},
      {"nothing after prefix", "LXCFG1:", false, false, "", "", ""},
      {"empty", "", false, false, "", "", ""},
      {"no line feed", "LXCFG1:" + Hex("abc"), false, false, "", "", ""},
      {"line feed is last byte", "LXCFG1:" + Hex("abc\n"), false, false, "", "", ""},
      {"only one line feed", "LXCFG1:" + Hex("abc\ndef"), false, false, "", "", ""},
      {"empty show id", "LXCFG1:" + Hex("u\n\nk"), false, true, "u", "", "k"},
      {"empty key", "LXCFG1:" + Hex("u\ns\n"), false, true, "u", "s", ""},
      {"empty url", "LXCFG1:" + Hex("\ns\nk"), false, true, "", "s", "k"},
      {"two line feeds only", "LXCFG1:0A0A", false, true, "", "", ""},
      // Blobs up to 64 KiB (65536 bytes, prefix included) follow the rules
      // above; a longer one is refused unread.
      {"65535 bytes", "LXCFG1:" + Hex("u\ns\n" + std::string(32760, 'k')), true, true, "u", "s",
       std::string(32760, 'k')},
      {"65536 bytes (odd length)", "LXCFG1:" + Hex("u\ns\n" + std::string(32760, 'k')) + "0", false,
       false, "", "", ""},
      {"65537 bytes", "LXCFG1:" + Hex("u\ns\n" + std::string(32761, 'k')), false, false, "", "",
       ""},
      {"10 MB", "LXCFG1:" + Hex("u\ns\n" + std::string(5'000'000, 'k')), false, false, "", "", ""},
  };
  // Every case starts from the same old values, so any value still in place shows that the decoder
  // refused before writing.
  for (const BlobCase& c : cases) {
    SyncBinding b;
    b.base_url = "old-url";
    b.show_id = "old-show";
    b.api_key = "old-key";
    b.cursor = "cursor";
    EXPECT_EQ(Store::DecodeApiKeyBlob(c.blob, b), c.accepted) << c.name;
    // The empty-part cases return false yet still overwrite all three strings, so false alone does
    // not mean the binding was left as it was.
    if (c.touched) {
      EXPECT_EQ(b.base_url, c.base_url) << c.name;
      EXPECT_EQ(b.show_id, c.show_id) << c.name;
      EXPECT_EQ(b.api_key, c.api_key) << c.name;
    } else {
      EXPECT_EQ(b.base_url, "old-url") << c.name;
      EXPECT_EQ(b.show_id, "old-show") << c.name;
      EXPECT_EQ(b.api_key, "old-key") << c.name;
    }
    // cursor is never part of the blob, so no case may change it.
    EXPECT_EQ(b.cursor, "cursor") << c.name;
  }
}

// Each byte is carried as two hex digits, and the key takes everything after the second line feed.
// NUL, CR, tab, line feeds in the key and bytes above 127 therefore come back intact.
TEST(ConnectionBlob, RoundTripsAnyBytes) {
  SyncBinding b;
  b.base_url = "http://h:1/ä";
  b.show_id = std::string("s\0\t\r", 4);
  b.api_key = "k\nwith\nlines\xff";
  SyncBinding out;
  ASSERT_TRUE(Store::DecodeApiKeyBlob(Store::EncodeApiKeyBlob(b), out));
  EXPECT_EQ(out.base_url, b.base_url);
  EXPECT_EQ(out.show_id, b.show_id);
  EXPECT_EQ(out.api_key, b.api_key);
}

// --- Fixture-states text ----------------------------------------------------

FixtureState State(OptionalInt32 channel, OptionalInt32 address, std::string synced_at,
                   std::string signature, StringMap fields) {
  FixtureState s;
  s.channel = channel;
  s.absolute_address = address;
  s.synced_at = std::move(synced_at);
  s.field_signature = std::move(signature);
  s.fields = std::move(fields);
  return s;
}

// Compares the states field by field and tags each failure with where, so a mismatch names its
// UUID or round.
void ExpectSameState(const FixtureState& a, const FixtureState& b, const std::string& where) {
  EXPECT_EQ(a.channel, b.channel) << where;
  EXPECT_EQ(a.absolute_address, b.absolute_address) << where;
  EXPECT_EQ(a.synced_at, b.synced_at) << where;
  EXPECT_EQ(a.field_signature, b.field_signature) << where;
  EXPECT_EQ(a.fields, b.fields) << where;
}

TEST(FixtureStatesText, WritesThePlainSixColumnLine) {
  Store::FixtureStateMap states;
  states["U-1"] = State(12, -5, "1700000000", "sig", {{"c", "1"}});
  // One line per state: the UUID, then channel, address, synced_at, signature and the encoded
  // key=value field items, each column after the UUID led by a tab.
  EXPECT_EQ(Store::SerializeFixtureStateMap(states), "U-1\t12\t-5\t1700000000\tsig\t63=31\n");
  states.clear();
  states["U-2"] = State(std::nullopt, std::nullopt, "", "", {{"", "dropped"}});
  // Absent numbers and empty texts leave their columns empty, and a field with an empty key is not
  // written, so the five tabs remain with nothing between them.
  EXPECT_EQ(Store::SerializeFixtureStateMap(states), "U-2\t\t\t\t\t\n");
  EXPECT_EQ(Store::SerializeFixtureStateMap({}), "");
}

TEST(FixtureStatesText, ReadsPlainLinesExactly) {
  const auto states = Store::ParseFixtureStateMap(
      "only-uuid\n"
      "\n"
      "ch12\t12\n"
      "full\t7\t513\t1700000000\tsig text\t63=31;6b6579=;=41;nohex;ZZ=41;;6B=7A7A;6b=78;76=ZZ;77=A\n"
      "spaced\t 12\t+7\n"
      "trailing\t12abc\t-2147483648\n"
      "extra\t1\t2\t3\t4\t\tignored\tcolumns\n"
      "sig ws\t\t\t 17 \t with\rcr\r\t\n"
      "dup\t1\n"
      "dup\t2\n");
  // Eight states: the blank line is skipped, and the two dup lines make a single entry.
  ASSERT_EQ(states.size(), 8u);
  ExpectSameState(states.at("only-uuid"), State(std::nullopt, std::nullopt, "", "", {}),
                  "only-uuid");
  // When the fields column is missing or yields no item, the parsed channel and address are copied
  // into fields under channel and absolute_address. When decoded items are present, as in full,
  // they are not.
  ExpectSameState(states.at("ch12"), State(12, std::nullopt, "", "", {{"channel", "12"}}), "ch12");
  // Items with no '=', an empty key, or a key that does not decode are dropped. Two items whose
  // keys decode alike despite different hex case leave the later one.
  ExpectSameState(states.at("full"),
                  // A value that does not decode keeps its item, as the empty text.
                  State(7, 513, "1700000000", "sig text",
                        {{"c", "1"}, {"key", ""}, {"k", "x"}, {"v", ""}, {"w", ""}}),
                  "full");
  // Number columns accept a leading blank or a plus sign.
  ExpectSameState(states.at("spaced"),
                  State(12, 7, "", "", {{"channel", "12"}, {"absolute_address", "7"}}), "spaced");
  // Digits are read up to the first other character, so 12abc gives 12. The whole int32 range is
  // accepted, down to INT32_MIN.
  ExpectSameState(
      states.at("trailing"),
      State(12, INT32_MIN, "", "", {{"channel", "12"}, {"absolute_address", "-2147483648"}}),
      "trailing");
  // Columns after the sixth are ignored, and an empty sixth column counts as no fields.
  ExpectSameState(states.at("extra"),
                  State(1, 2, "3", "4", {{"channel", "1"}, {"absolute_address", "2"}}), "extra");
  // A CR inside a plain column is kept; only a leading CR marks an escaped one.
  ExpectSameState(states.at("sig ws"), State(std::nullopt, std::nullopt, " 17 ", " with\rcr\r", {}),
                  "sig ws");
  // The later of the two dup lines replaces the earlier one.
  EXPECT_EQ(states.at("dup").channel, 2);
}

TEST(FixtureStatesText, DamagedTextNeverThrows) {
  Store::FixtureStateMap states;
  ASSERT_NO_THROW(states = Store::ParseFixtureStateMap(
                      "a\tabc\t\n"
                      "b\t99999999999\t2147483648\n"
                      "c\t-\t+\n"
                      "d\t7\t-2147483649\n"
                      "\r0\t1\n"            // escaped UUID that does not decode
                      "f\t1\t2\t\rZZ\n"     // escaped synced_at that does not decode
                      "g\t1\t2\t3\t\r\t\n"  // escape mark with nothing after it
                      "h\t5\t\t\t\t=;==;6=41\n"));
  // If an escaped column fails to decode, or has nothing after its CR mark, the whole line is
  // dropped.
  EXPECT_EQ(states.count("\r0"), 0u);
  EXPECT_EQ(states.count("f"), 0u);
  EXPECT_EQ(states.count("g"), 0u);
  ASSERT_EQ(states.size(), 5u);
  // A number that is not digits, lies outside int32 or is only a sign becomes absent. With no
  // number and no fields column, fields stay empty.
  for (const char* uuid : {"a", "b", "c"}) {
    EXPECT_FALSE(states.at(uuid).channel.has_value()) << uuid;
    EXPECT_FALSE(states.at(uuid).absolute_address.has_value()) << uuid;
    EXPECT_TRUE(states.at(uuid).fields.empty()) << uuid;
  }
  // Only the out-of-range address is lost, and the valid channel still parses and is copied into
  // fields.
  EXPECT_EQ(states.at("d").channel, 7);
  EXPECT_FALSE(states.at("d").absolute_address.has_value());
  EXPECT_THAT(states.at("d").fields, UnorderedElementsAre(Pair("channel", "7")));
  // Every item in h is dropped, so fields fall back to the channel alone.
  EXPECT_THAT(states.at("h").fields, UnorderedElementsAre(Pair("channel", "5")));
}

TEST(FixtureStatesText, TabLineFeedAndCarriageReturnRoundTrip) {
  Store::FixtureStateMap states;
  // The UUID, columns, field key and value contain tabs, line feeds and CRs, and one UUID starts
  // with CR; all of these must be escaped for the lines to stay intact.
  states["uuid\twith tab"] = State(1, 2, "17\t00", "sig\nnext line", {{"f\t1", "v\n\r\t;="}});
  states["\rleading-cr"] = State(std::nullopt, 3, "\r", "a\r\nb", {{"k", "v"}});
  states["plain"] = State(4, std::nullopt, "1700000000", "sig", {{"name", "Spot 1"}});
  const std::string text = Store::SerializeFixtureStateMap(states);
  // Three states, three lines: nothing spilled into new lines or columns.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  // Fifteen tabs is exactly five per line, so no embedded tab was written raw.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 15);
  // A state with nothing to escape is written plainly, with its absent address left as an empty
  // column.
  EXPECT_NE(text.find("plain\t4\t\t1700000000\tsig\t"), std::string::npos);

  const auto back = Store::ParseFixtureStateMap(text);
  ASSERT_EQ(back.size(), states.size());
  for (const auto& [uuid, state] : states) {
    ASSERT_EQ(back.count(uuid), 1u) << uuid;
    ExpectSameState(back.at(uuid), state, uuid);
  }
  // Written again, the same text: a device does not look changed at each run.
  EXPECT_EQ(Store::ParseFixtureStateMap(Store::SerializeFixtureStateMap(back)).size(), 3u);
}

TEST(FixtureStatesText, RandomStatesRoundTrip) {
  // A fixed seed, so a failing round reproduces on every run.
  std::mt19937 random(20240611);
  auto text = [&](std::size_t max_len) {
    std::string s(random() % (max_len + 1), '\0');
    for (char& c : s) {
      // Favour the bytes that matter to the format.
      static const char kSpecial[] = {'\t', '\n', '\r', ';', '=', ' ', '\0', '\xff'};
      c = random() % 3 == 0 ? kSpecial[random() % sizeof(kSpecial)]
                            : static_cast<char>(random() % 256);
    }
    return s;
  };
  // 200 rounds of up to four states, with texts weighted towards tab, line feed, CR, the item
  // separators, space, NUL and 0xFF.
  for (int round = 0; round < 200; ++round) {
    Store::FixtureStateMap states;
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) {
      FixtureState s;
      if (random() % 2) s.channel = static_cast<std::int32_t>(random());
      // Addresses are zero or negative, which also covers the sign column.
      if (random() % 2) s.absolute_address = -static_cast<std::int32_t>(random() % 1000);
      s.synced_at = text(12);
      s.field_signature = text(20);
      const int fields = 1 + static_cast<int>(random() % 4);
      // Field keys start with k so none is empty; an empty key is not written and would not read
      // back.
      for (int f = 0; f < fields; ++f) s.fields["k" + text(6)] = text(10);
      states[text(10)] = s;
    }
    const auto back = Store::ParseFixtureStateMap(Store::SerializeFixtureStateMap(states));
    ASSERT_EQ(back.size(), states.size()) << "round " << round;
    for (const auto& [uuid, state] : states) {
      ASSERT_EQ(back.count(uuid), 1u) << "round " << round;
      ExpectSameState(back.at(uuid), state, "round " + std::to_string(round));
    }
  }
}

// --- Field-mapping and known-fields texts -------------------------------------

TEST(FieldMappingText, ReadsLinesAsTheStoredFormatSays) {
  // Each line splits at its first tab, and the value ends at the next tab. A line with no tab maps
  // to the empty text, and lines with an empty key or no text are skipped. For a repeated key the
  // later line wins, and a last line without a line feed still counts.
  EXPECT_THAT(Store::ParseFieldMapping("a\tb\tc\n"
                                       "single\n"
                                       "\tno key\n"
                                       "\n"
                                       "dup\t1\n"
                                       "dup\t2\n"
                                       "empty\t\n"
                                       "last\tno line feed"),
              UnorderedElementsAre(Pair("a", "b"), Pair("single", ""), Pair("dup", "2"),
                                   Pair("empty", ""), Pair("last", "no line feed")));
}

TEST(FieldMappingText, DropsEntriesTheTextCannotCarry) {
  const StringMap mapping = {{"channel", "Channel"}, {"", "Empty key"}, {"x\ty", "Tab key"},
                             {"unit", "Unit\nNo"},   {"cr", "Value\r"}, {"lf\n", "v"},
                             {"blank", ""}};
  // Normalising drops entries with an empty key, or with a tab, line feed or CR in the key or
  // value. An entry with an empty value is kept.
  const StringMap normalized = Store::NormalizeFieldMapping(mapping);
  EXPECT_THAT(normalized, UnorderedElementsAre(Pair("channel", "Channel"), Pair("blank", "")));
  // What is stored reads back equal to the normalised mapping.
  EXPECT_EQ(Store::ParseFieldMapping(Store::SerializeFieldMapping(mapping)), normalized);
  // Each entry is written as key, tab, value and line feed.
  EXPECT_EQ(Store::SerializeFieldMapping({{"a", "b"}}), "a\tb\n");
}

TEST(KnownFieldsText, KeepsOrderAndDuplicatesAndSkipsEmptyNames) {
  // Writing skips empty names but keeps order and repeats. Parsing skips empty lines and still
  // reads a last line that has no line feed.
  EXPECT_EQ(Store::SerializeKnownFields({"b", "", "a", "b"}), "b\na\nb\n");
  EXPECT_THAT(Store::ParseKnownFields("b\n\na\nb\nlast"), ElementsAre("b", "a", "b", "last"));
  EXPECT_TRUE(Store::ParseKnownFields("").empty());
}

}  // namespace
}  // namespace LXSync
