// The bytes the store writes, and what it reads back from them.
#include <gtest/gtest.h>

#include "DataSerializerFormat.h"
#include "StoreTestSupport.h"

namespace StoreTest {
namespace {

// Lengths are little-endian and include the record's own 6-byte header. The root is 10 (header
// plus its count-0 terminator) + group 32 = 42. The group is 6 + two empty slots of 5 + slot 2 as
// count 4 and 8 bytes + terminator 4 = 32. An empty slot is count 1 with a single 00 byte. A text
// is the FF FE mark, UTF-16LE units and a 0 unit.
const Bytes kWorkedExample =
    Hex("00 00 2A 00 00 00 00 00 00 00"        // root: id 0, length 42, terminator
        "01 00 20 00 00 00"                    // group 1, length 32
        "01 00 00 00 00  01 00 00 00 00"       // slots 0 and 1 empty
        "08 00 00 00 FF FE 61 00 62 00 00 00"  // slot 2: "ab"
        "00 00 00 00");                        // group terminator

// The root alone: id 0, length 10 covering its header and count-0 terminator, no slots or
// children; a node holding it is 84 + 10 = 94 bytes.
const Bytes kEmptyStore = Hex("00 00 0A 00 00 00 00 00 00 00");

using DataStoreLayoutTest = StoreFixture;

TEST_F(DataStoreLayoutTest, FirstWriteOnADrawingWithoutTheNodeGivesTheWorkedExample) {
  // With no node, Load fails and the read is absent, so the write below must build group 1 and pad
  // slots 0 and 1 itself.
  EXPECT_FALSE(ReadValue(2).has_value());
  WriteValue(2, "ab");

  const auto nodes = StoreNodes();
  ASSERT_EQ(nodes.size(), 1u);
  // 126 = the host's 84-byte header + the 42-byte payload.
  EXPECT_EQ(Nodes().ReadTaggedNodeSize(nodes[0]), 126u);
  EXPECT_EQ(Nodes().TaggedNodePayload(nodes[0]), kWorkedExample);
  EXPECT_EQ(ReadValue(2), TXString("ab"));
  // Slot 1 is a padding slot holding 00, which decodes as empty text and so reads as absent; slot
  // 3 lies past the group's last slot.
  EXPECT_FALSE(ReadValue(1).has_value());
  EXPECT_FALSE(ReadValue(3).has_value());
}

TEST_F(DataStoreLayoutTest, TheHostHeaderIsLeftAsTheHostMadeIt) {
  WriteValue(2, "ab");
  // A node attached with no payload holds only the host header: the 84 bytes the store's node must
  // keep unchanged at its start.
  const MCObjectHandle reference =
      Nodes().AttachTaggedNode(Owner(), MakeOSType('K', 'S', 'k', 's'), {});
  const Bytes header(Nodes().TaggedNodeBytes(reference)->begin(),
                     Nodes().TaggedNodeBytes(reference)->end());
  ASSERT_EQ(header.size(), 84u);
  const Bytes& written = *Nodes().TaggedNodeBytes(StoreNodes().front());
  // Only the first 84 bytes are compared; the store's payload follows them.
  EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
}

TEST_F(DataStoreLayoutTest, ClearingLeavesTheEmptyStore) {
  // Without a node.
  ClearValues();
  // With no node, Load fails and Clear does nothing, yet Save still writes the empty tree, so the
  // node is 84 + 10.
  EXPECT_EQ(Nodes().ReadTaggedNodeSize(StoreNodes().front()), 94u);
  EXPECT_EQ(OnlyPayload(), kEmptyStore);

  // With values, root slots and other groups.
  Nodes().DropTaggedNodesOf(Owner());
  // A root slot 01 02, group 1 with a text in slot 1, and an empty group 7; Clear after a
  // successful Load drops all of them, root slots included.
  Plant(Encode({0, {Hex("01 02")}, {{1, {{}, TextBytes(u"x")}, {}}, {7, {}, {}}}}));
  ClearValues();
  EXPECT_EQ(OnlyPayload(), kEmptyStore);
  EXPECT_FALSE(ReadValue(1).has_value());
}

TEST_F(DataStoreLayoutTest, FourTextsFollowTheSizeFormulaAndReadBack) {
  const std::vector<TXString> texts = {"LXCFG1:68747470", "Müller–Straße ✓", "/Users/ä/🎭 show.vwx",
                                       "3"};
  // Counts UTF-16 units, so a character outside the basic plane such as 🎭 counts 2.
  std::size_t units = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Indices 1 to 4, so slot 0 is left as a padding slot.
    WriteValue(i + 1, texts[i]);
    units += texts[i].ToUTF16().size();
  }
  const Bytes payload = OnlyPayload();
  // 57 = root 10 + group header 6 + empty slot 0 of 5 + four texts of 8 fixed bytes each (count 4,
  // mark 2, terminator 2) + group terminator 4. Each unit adds 2, and the node adds the 84-byte
  // header, giving 141.
  EXPECT_EQ(payload.size(), 57 + 2 * units);
  EXPECT_EQ(Nodes().ReadTaggedNodeSize(StoreNodes().front()), 141 + 2 * units);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ReadValue(i + 1), texts[i]) << i;

  // Exactly the record a builder of the layout gives.
  std::vector<Bytes> slots = {{}};
  // The leading {} stands for padding slot 0, which Encode writes as count 1 and byte 00.
  for (const TXString& text : texts) slots.push_back(TextBytes(text.ToUTF16()));
  EXPECT_EQ(payload, Encode({0, {}, {{1, slots, {}}}}));
}

TEST_F(DataStoreLayoutTest, TextsRoundTrip) {
  const std::vector<TXString> texts = {"plain",
                                       "Überhöhte Ämter",
                                       "日本語のテキスト",
                                       "🎭💡🎚",
                                       "tab\tline\r\nend",
                                       std::string(5000, 'x') + "é",
                                       "a",
                                       "€"};
  for (const TXString& text : texts) {
    // Every text goes to slot 3, so each write replaces the last one instead of adding slots.
    WriteValue(3, text);
    EXPECT_EQ(ReadValue(3), text);
  }
}

TEST_F(DataStoreLayoutTest, TheEmptyTextIsStoredAsMarkAndTerminatorAndReadsAsAbsent) {
  WriteValue(1, "");
  // Slot 1 holds count 4 with the mark and a 0 unit, not an empty slot's single 00 byte.
  EXPECT_EQ(OnlyPayload(), Encode({0, {}, {{1, {{}, Hex("FF FE 00 00")}, {}}}}));
  // ReadValue maps empty text to absent, so here the stored empty text looks like no value.
  EXPECT_FALSE(ReadValue(1).has_value());

  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  // Through the store itself the slot exists, so its empty text comes back instead of the default.
  EXPECT_EQ(store.GetValueTXString({1, -1}, 1, "default"), TXString(""));
}

TEST_F(DataStoreLayoutTest, IndexOneHundredGrowsTheGroupWithEmptySlots) {
  WriteValue(100, "z");
  std::vector<Bytes> slots(100);
  slots.push_back(TextBytes(u"z"));
  const Bytes payload = OnlyPayload();
  EXPECT_EQ(payload, Encode({0, {}, {{1, slots, {}}}}));
  // 10 root + 6 group header + 100 empty slots of 5 + slot 100 as count 4 and 6 text bytes + 4
  // terminator = 530.
  EXPECT_EQ(payload.size(), 10 + 6 + 100 * 5 + (4 + 6) + 4);
  EXPECT_EQ(ReadValue(100), TXString("z"));
  // Slot 50 is a padding slot: it decodes as empty and reads as absent.
  EXPECT_FALSE(ReadValue(50).has_value());
}

TEST_F(DataStoreLayoutTest, ManySlotsRoundTrip) {
  {
    VWDataSerializerSimple store(Owner(), kStoreTag);
    // All 300 values go into one in-memory tree and are written by a single Save; index 0 is set
    // too, so there is no padding slot.
    for (Uint64 i = 0; i < 300; ++i)
      store.SetValueTXString({1, -1}, i, TXString::Format("v%u", unsigned(i)));
    ASSERT_TRUE(store.Save(false));
  }
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  for (Uint64 i = 0; i < 300; ++i) {
    EXPECT_EQ(store.GetValueTXString({1, -1}, i, ""), TXString::Format("v%u", unsigned(i)));
  }
  // Index 300 is one past the last slot, so the default comes back.
  EXPECT_EQ(store.GetValueTXString({1, -1}, 300, "none"), TXString("none"));
}

// How stored bytes decode, placed at slot 1 of group 1.
TEST_F(DataStoreLayoutTest, StoredBytesDecodeAsText) {
  struct Case {
    const char* bytes;
    const char* expected;
  };
  // Without the FF FE mark, a slot is 8-bit text of its first n − 1 bytes, cut at the first 00.
  // With the mark and at least one whole unit after it, the whole units are read, the last one is
  // dropped as the terminator's place, and the text is cut at the first 0 unit. Unpaired
  // surrogates become U+FFFD. Expected values are UTF-8.
  const Case cases[] = {
      {"61 62 00", "ab"},                      // 8-bit text without the mark
      {"61 62 63", "ab"},                      // only the first n - 1 bytes
      {"61 00 62 00", "a"},                    // up to the first 0 byte
      {"E9 74 E9 00", "été"},                  // the system's 8-bit encoding
      {"00", ""},                              // the empty slot's byte
      {"61", ""},                              // one byte
      {"00 61 62", ""},                        // first byte 0
      {"FF FE", "\xC3\xBF"},                   // mark without room: 8-bit, first byte
      {"FF FE 00 00", ""},                     // the empty text
      {"FF FE 61 00 00 00 62 00 00 00", "a"},  // up to the first 0 unit
      {"FF FE 61 00 62 00", "a"},              // the last unit is the terminator's place
      {"FF FE 61 00 62", ""},                  // odd count: whole units only
      {"FF FE 61 00 62 00 63", "a"},
      {"FF FE 3D D8 00 00", "\xEF\xBF\xBD"},            // lone high surrogate
      {"FF FE 41 00 00 DC 00 00", "A\xEF\xBF\xBD"},     // lone low surrogate
      {"FF FE 3C D8 AD DF 00 00", "\xF0\x9F\x8E\xAD"},  // a surrogate pair
  };
  // Each case starts from a node holding only this slot after padding slot 0, read by a fresh
  // store.
  for (const Case& c : cases) {
    Nodes().DropTaggedNodesOf(Owner());
    Plant(Encode({0, {}, {{1, {{}, Hex(c.bytes)}, {}}}}));
    VWDataSerializerSimple store(Owner(), kStoreTag);
    ASSERT_TRUE(store.Load()) << c.bytes;
    EXPECT_EQ(store.GetValueTXString({1, -1}, 1, "default"), TXString(c.expected)) << c.bytes;
  }
}

TEST_F(DataStoreLayoutTest, MissingGroupsAndSlotsGiveTheDefault) {
  // Group 2 comes before group 1 in the node, so lookups must go by identifier and not by
  // position; group 2 also carries subgroup 5.
  Plant(Encode({0,
                {TextBytes(u"root")},
                {{2, {TextBytes(u"two")}, {{5, {{}, TextBytes(u"deep")}, {}}}},
                 {1, {{}, TextBytes(u"one")}, {}}}}));
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  const TXString d = "default";
  EXPECT_EQ(store.GetValueTXString({1, -1}, 1, d), TXString("one"));
  // A slot read from a node as count 1 and byte 00 holds that byte: empty text.
  EXPECT_EQ(store.GetValueTXString({1, -1}, 0, d), TXString(""));
  EXPECT_EQ(store.GetValueTXString({1, -1}, 2, d), d);   // past the last slot
  EXPECT_EQ(store.GetValueTXString({3, -1}, 0, d), d);   // no such group
  EXPECT_EQ(store.GetValueTXString({-1, -1}, 0, d), d);  // no group addressed
  // {2, 5} addresses subgroup 5 inside group 2.
  EXPECT_EQ(store.GetValueTXString({2, 5}, 1, d), TXString("deep"));
  EXPECT_EQ(store.GetValueTXString({2, 6}, 1, d), d);
  EXPECT_EQ(store.GetValueTXString({2, -1}, 0, d), TXString("two"));
  // The largest Uint64 index is past the last slot too and gives the default.
  EXPECT_EQ(store.GetValueTXString({1, -1}, ~Uint64{0}, d), d);

  // A slot left empty in memory gives the default.
  store.SetValueTXString({1, -1}, 4, "four");
  // Setting slot 4 grows group 1 in memory. Slots 2 and 3 are gaps never given bytes, so unlike
  // the loaded slot 0 they yield the default.
  EXPECT_EQ(store.GetValueTXString({1, -1}, 3, d), d);
}

TEST_F(DataStoreLayoutTest, AWriteKeepsEveryOtherGroupAndSlotInOrder) {
  // Root slot AA BB and group 4, then group 1 with an empty slot 3, raw non-text bytes in slot 5
  // and subgroup 9. After it come a second group 1 and an empty group 2.
  Record original{
      0,
      {Hex("AA BB")},
      {{4, {Hex("01")}, {}},
       {1,
        {{}, TextBytes(u"blob"), TextBytes(u"guid"), {}, TextBytes(u"v"), Hex("00 11 22"), {}},
        {{9, {Hex("99")}, {}}}},
       {1, {TextBytes(u"second group one")}, {}},
       {2, {}, {}}}};
  Plant(Encode(original));
  // The write lands in the first group 1. Only its slot 3 may change; every other record must come
  // back byte for byte.
  WriteValue(3, "C:\\drawing.vwx");

  Record expected = original;
  // children[1] is the first group 1.
  expected.children[1].slots[3] = TextBytes(u"C:\\drawing.vwx");
  EXPECT_EQ(OnlyPayload(), Encode(expected));
}

TEST_F(DataStoreLayoutTest, RootIdentifierIsWrittenBackAsZeroAndTrailingBytesAreDropped) {
  // Root id 0x1234 and four bytes past the root's declared length; the read accepts both.
  Plant(Concat({Encode({0x1234, {}, {{1, {{}, TextBytes(u"keep")}, {}}}}), Hex("DE AD BE EF")}));
  EXPECT_EQ(ReadValue(1), TXString("keep"));
  WriteValue(2, "ab");
  // The rewrite writes root id 0 and drops the trailing bytes.
  EXPECT_EQ(OnlyPayload(), Encode({0, {}, {{1, {{}, TextBytes(u"keep"), TextBytes(u"ab")}, {}}}}));
}

TEST_F(DataStoreLayoutTest, GroupLookupsTakeTheFirstMatch) {
  // Two groups with id 1: reads and writes must both pick the first and leave the second as it
  // was.
  Plant(Encode({0, {}, {{1, {{}, TextBytes(u"first")}, {}}, {1, {{}, TextBytes(u"second")}, {}}}}));
  EXPECT_EQ(ReadValue(1), TXString("first"));
  WriteValue(1, "new");
  EXPECT_EQ(
      OnlyPayload(),
      Encode({0, {}, {{1, {{}, TextBytes(u"new")}, {}}, {1, {{}, TextBytes(u"second")}, {}}}}));
}

TEST_F(DataStoreLayoutTest, SubGroupsAreCreatedOneLevelDownAndNoGroupWritesNothing) {
  {
    VWDataSerializerSimple store(Owner(), kStoreTag);
    // Group -1 addresses no group, so this value is dropped.
    store.SetValueTXString({-1, 3}, 0, "ignored");
    // {1, 3} creates group 1 at the root and subgroup 3 inside it; group 1 itself gets no slots.
    store.SetValueTXString({1, 3}, 0, "x");
    // kAppendIndex places y after the last slot, at index 1.
    store.SetValueTXString({1, 3}, VWFC::Tools::VWDataSerializerGroup::kAppendIndex, "y");
    ASSERT_TRUE(store.Save(false));
  }
  EXPECT_EQ(OnlyPayload(),
            Encode({0, {}, {{1, {}, {{3, {TextBytes(u"x"), TextBytes(u"y")}, {}}}}}}));
}

TEST_F(DataStoreLayoutTest, GroupsCreatedWithoutANameAreNamedAfterTheirIdentifier) {
  VWFC::Tools::VWDataSerializer tree;
  EXPECT_EQ(tree.GetRoot().GetName(), TXString("MainGroup"));
  // Unnamed groups are named Gr plus the identifier in uppercase hex: 0x2AF gives Gr2AF.
  EXPECT_EQ(tree.CreateChildDataGroup(1)->GetName(), TXString("Gr1"));
  EXPECT_EQ(tree.CreateChildDataGroup(0x2AF)->GetName(), TXString("Gr2AF"));
  VWFC::Tools::VWDataSerializerGroup* named = tree.CreateChildDataGroup(1, "named");
  // With a name given, the lookup skips the earlier Gr1 of the same identifier and returns the
  // named group.
  EXPECT_EQ(tree.FindChildDataGroup(1, "named"), named);
  // Without a name, the first group 1 (Gr1, at index 0) matches.
  EXPECT_EQ(tree.FindChildDataGroup(1), tree.GetRoot().GetChildAt(0));
}

}  // namespace
}  // namespace StoreTest
