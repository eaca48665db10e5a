// Reading damaged and hostile nodes: every failure reads as an empty store,
// never reads outside the node, and the next write replaces the node.
#include <gtest/gtest.h>

#include "DataSerializerFormat.h"
#include "StoreTestSupport.h"

namespace StoreTest {
namespace {

using DataStoreReadTest = StoreFixture;

// A valid node: root with one slot, group 1 with the four values and a child.
Record SampleStore() {
  // Root slot 77, then group 1 with empty slot 0, four texts in slots 1 to 4 and subgroup 2, then
  // an empty group 3.
  return {
      0,
      {Hex("77")},
      {{1,
        {{}, TextBytes(u"blob"), TextBytes(u"guid"), TextBytes(u"/path/é.vwx"), TextBytes(u"1")},
        {{2, {Hex("01 02 03")}, {}}}},
       {3, {}, {}}}};
}

// `depth` records nested one in the other, the innermost holding one text.
Bytes Nested(int depth) {
  // The innermost record is id 1 with a text in slot 1. Each pass wraps it in one more id 1
  // record, and the outermost becomes the root with id 0, so depth counts the root.
  Record record{1, {{}, TextBytes(u"deep")}, {}};
  for (int i = 1; i < depth; ++i) record = Record{1, {}, {record}};
  record.id = 0;
  return Encode(record);
}

void ExpectLoadFails(DataStoreReadTest& test, const Bytes& payload, const std::string& what) {
  // Drops earlier nodes so that this payload is the only store node Load sees.
  test.Nodes().DropTaggedNodesOf(test.Owner());
  test.Plant(payload);
  VWDataSerializerSimple store(test.Owner(), kStoreTag);
  EXPECT_FALSE(store.Load()) << what;
  EXPECT_FALSE(store.IsLoaded()) << what;
  // Nothing read before the failure stays in the tree.
  EXPECT_EQ(store.GetSerializer().GetRoot().GetChildCount(), 0u) << what;
  EXPECT_EQ(store.GetSerializer().GetRoot().GetValueSlotCount(), 0u) << what;
  // The default, not empty text, shows that no group 1 was left behind.
  EXPECT_EQ(store.GetValueTXString({1, -1}, 1, "absent"), TXString("absent")) << what;
}

TEST_F(DataStoreReadTest, HostileNodesReadAsEmpty) {
  struct Case {
    const char* what;
    Bytes payload;
  };
  // A group header claiming 32 bytes with nothing after it to back them.
  const Bytes slot_tail = Hex("01 00 20 00 00 00");  // a child header claiming 32 bytes
  // Each case breaks one rule. A record's length is at least 10 (6-byte header plus 4-byte
  // terminator). Every slot count, terminator and child must fit inside both its parent's declared
  // length and the bytes present. Nesting stops at 64 records.
  const std::vector<Case> cases = {
      {"no store data", {}},
      {"nine bytes", Hex("00 00 0A 00 00 00 00 00 00")},
      {"declared length below 10", Hex("00 00 02 00 00 00 00 00 00 00")},
      {"declared length 0", Hex("00 00 00 00 00 00 00 00 00 00")},
      {"count near 2^32", Hex("00 00 20 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00")},
      {"count 2^31", Hex("00 00 20 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 00 00")},
      {"count one past the end", Hex("00 00 0B 00 00 00 02 00 00 00 AA")},
      {"count past the end of a longer root", Hex("00 00 0F 00 00 00 06 00 00 00 AA 00 00 00 00")},
      {"missing terminator", Hex("00 00 0B 00 00 00 01 00 00 00 AA")},
      {"half a terminator", Hex("00 00 0C 00 00 00 01 00 00 00 AA 00 00")},
      {"terminator past the declared length", Hex("00 00 0E 00 00 00 01 00 00 00 AA 00 00 00 00")},
      {"child header past the end", Hex("00 00 14 00 00 00 00 00 00 00 01 00")},
      {"child header past the end of a longer root",
       Concat({Hex("00 00 FF FF FF FF 00 00 00 00"), Encode({1, {}, {}})})},
      {"child longer than what remains",
       Concat({Hex("00 00 13 00 00 00 00 00 00 00"), Encode({1, {}, {}}), Hex("00")})},
      {"child longer than the node",
       Concat({Hex("00 00 2A 00 00 00 00 00 00 00"), slot_tail, Hex("00 00 00 00")})},
      {"child length 0", Hex("00 00 14 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00")},
      {"child length 6", Hex("00 00 10 00 00 00 00 00 00 00 01 00 06 00 00 00")},
      {"children not adding up", Concat({Hex("00 00 17 00 00 00 00 00 00 00"), Encode({1, {}, {}}),
                                         Hex("02 00 0A 00 00 00 00 00 00 00")})},
      {"child with a bad count",
       Concat({Hex("00 00 14 00 00 00 00 00 00 00"), Hex("01 00 0A 00 00 00 05 00 00 00")})},
      {"grandchild past its parent", Encode({0, {}, {{1, {}, {{2, {}, {}, 0x30}}}}})},
      {"65 records deep", Nested(65)},
      {"ten thousand records deep",
       [] {
         // Each record holds the next; every length is exact.
         constexpr std::uint32_t kDepth = 10000;
         // Each record adds 10 own bytes (id 1, length, count-0 terminator) and wraps the rest, so
         // record i spans (10000 − i) × 10 bytes. Only the depth is wrong; the outermost id 1
         // stands as the root.
         Bytes out;
         for (std::uint32_t i = 0; i < kDepth; ++i) {
           Append16(out, 1);
           Append32(out, (kDepth - i) * 10);
           Append32(out, 0);
         }
         return out;
       }()},
  };
  for (const Case& c : cases) ExpectLoadFails(*this, c.payload, c.what);
}

TEST_F(DataStoreReadTest, NestingUpToTheBoundReads) {
  // 64 records, root included, is the deepest nesting Load accepts; 65 fails above.
  Plant(Nested(64));
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  const VWFC::Tools::VWDataSerializerGroup* group = &store.GetSerializer().GetRoot();
  // 63 steps from the root reach the innermost group, which holds deep in slot 1.
  for (int i = 1; i < 64; ++i) {
    ASSERT_EQ(group->GetChildCount(), 1u);
    group = group->GetChildAt(0);
  }
  EXPECT_EQ(group->GetValueAt(1)->DecodeText(), TXString("deep"));
}

TEST_F(DataStoreReadTest, EveryTruncationFailsAndTheNextWriteHoldsOnlyItsValue) {
  const Bytes whole = Encode(SampleStore());
  // Every proper prefix, from no bytes to one byte short, must fail.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    ExpectLoadFails(*this, Bytes(whole.begin(), whole.begin() + cut),
                    "cut at " + std::to_string(cut));
  }
  // The node cut short by one byte: every key absent, then a write replaces it.
  Nodes().DropTaggedNodesOf(Owner());
  // One byte short cuts group 3's terminator, so the whole node is refused.
  Plant(Bytes(whole.begin(), whole.end() - 1));
  for (Uint64 index : {1, 2, 3, 4}) EXPECT_FALSE(ReadValue(index).has_value());
  WriteValue(2, "ab");
  // The write starts from an empty tree: only slot 2 of group 1, after two padding slots, is kept,
  // and the old root slot and texts are gone.
  EXPECT_EQ(OnlyPayload(), Encode({0, {}, {{1, {{}, {}, TextBytes(u"ab")}, {}}}}));
}

TEST_F(DataStoreReadTest, AValidNodeReadsWholeAndTrailingBytesAreIgnored) {
  const Bytes whole = Encode(SampleStore());
  // Five bytes past the root's declared length, which the read ignores.
  Plant(Concat({whole, Hex("FF FF FF FF 00")}));
  EXPECT_EQ(ReadValue(3), TXString("/path/é.vwx"));
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  // The byte count covers only the records, not the trailing bytes.
  EXPECT_EQ(store.GetSerializer().GetDataBytesCount(), whole.size());
}

TEST_F(DataStoreReadTest, ANodeOfTheHeaderAloneOrLessHoldsNoData) {
  const MCObjectHandle node = Plant(Encode(SampleStore()));
  // The node's bytes include the host header, so 84 leaves no payload and 10 leaves less than the
  // header.
  Nodes().TaggedNodeBytes(node)->resize(84);
  EXPECT_FALSE(ReadValue(1).has_value());
  Nodes().TaggedNodeBytes(node)->resize(10);
  EXPECT_FALSE(ReadValue(1).has_value());
}

TEST_F(DataStoreReadTest, ANodeOverOneMebibyteIsRefusedUnread) {
  // A valid store padded with trailing bytes (which a read ignores) to a node
  // of exactly 1 MiB, header included.
  const Bytes whole = Encode(SampleStore());
  // Padding brings the node, header included, to exactly 1 << 20 bytes, which the reader still
  // accepts.
  const MCObjectHandle node = Plant(Concat({whole, Bytes((1u << 20) - 84 - whole.size(), 0xEE)}));
  ASSERT_EQ(Nodes().TaggedNodeBytes(node)->size(), 1u << 20);
  EXPECT_EQ(ReadValue(1), TXString("blob"));

  // One byte more is refused from the size alone, and the data is never fetched.
  Nodes().TaggedNodeBytes(node)->push_back(0xEE);
  host_.Calls().ResetCounts();
  EXPECT_FALSE(ReadValue(1).has_value());
  EXPECT_EQ(host_.Calls().Count("ReadTaggedNodeData"), 0);
}

TEST_F(DataStoreReadTest, DamageInsideAValueOnlyChangesThatValue) {
  const MCObjectHandle node =
      Plant(Encode({0, {}, {{1, {{}, TextBytes(u"ab"), TextBytes(u"cd")}, {}}}}));
  Bytes& bytes = *Nodes().TaggedNodeBytes(node);
  // The 'a' of slot 1 becomes a lone surrogate.
  const std::size_t a = 84 + 10 + 6 + 5 + 4 + 2;
  ASSERT_EQ(bytes[a], 'a');
  // Unit 0xD800 is a high surrogate followed by b rather than a low surrogate, so it decodes as
  // U+FFFD.
  bytes[a] = 0x00;
  bytes[a + 1] = 0xD8;
  EXPECT_EQ(ReadValue(1), TXString("\xEF\xBF\xBD"
                                   "b"));
  // Slot 2 and the record lengths are untouched, so it still reads whole.
  EXPECT_EQ(ReadValue(2), TXString("cd"));
}

TEST_F(DataStoreReadTest, ReadingFromMemoryClearsWhatWasThere) {
  VWFC::Tools::VWDataSerializer tree;
  // Group 5 exists before the read; a successful read replaces it rather than adding to it.
  tree.CreateChildDataGroup(5);
  const Bytes good = Encode({0, {}, {{1, {Hex("01")}, {}}}});
  ASSERT_TRUE(tree.ReadDataFromMemory(good.data(), good.size()));
  ASSERT_EQ(tree.GetRoot().GetChildCount(), 1u);
  EXPECT_EQ(tree.GetRoot().GetChildAt(0)->GetID(), 1);
  // A short buffer fails and also empties the tree that the previous read filled.
  EXPECT_FALSE(tree.ReadDataFromMemory(good.data(), good.size() - 1));
  EXPECT_EQ(tree.GetRoot().GetChildCount(), 0u);
  // A null buffer with a nonzero size is refused.
  EXPECT_FALSE(tree.ReadDataFromMemory(nullptr, 100));
}

}  // namespace
}  // namespace StoreTest
