// Saving replaces every node with the tag by one new node, and copes with a
// host that refuses, mistypes or fails to remove nodes.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"

namespace StoreTest {
namespace {

using DataStoreSaveTest = StoreFixture;

const Bytes kAbStore = Encode({0, {}, {{1, {{}, {}, TextBytes(u"ab")}, {}}}});

TEST_F(DataStoreSaveTest, TwoNodesWithTheTagLoadTheFirstAndSaveLeavesOne) {
  Plant(Encode({0, {}, {{1, {{}, TextBytes(u"first")}, {}}}}));
  Plant(Encode({0, {}, {{1, {{}, TextBytes(u"second")}, {}}}}));
  EXPECT_EQ(ReadValue(1), TXString("first"));
  WriteValue(2, "ab");
  EXPECT_EQ(OnlyPayload(), Encode({0, {}, {{1, {{}, TextBytes(u"first"), TextBytes(u"ab")}, {}}}}));
}

TEST_F(DataStoreSaveTest, OtherTagsAndOtherOwnersAreLeftAlone) {
  SimHost::SimObjectBase other_object{-1};
  const MCObjectHandle other_owner = SimHost::ToHandle(&other_object);
  const OSType other_tag = MakeOSType('O', 't', 'h', 'r');
  Nodes().AttachTaggedNode(Owner(), other_tag, Hex("01 02"));
  Nodes().AttachTaggedNode(other_owner, kStoreTag, Hex("03 04"));
  WriteValue(2, "ab");
  ClearValues();
  EXPECT_EQ(Nodes().TaggedNodePayload(Nodes().FindTaggedNode(Owner(), other_tag)), Hex("01 02"));
  EXPECT_EQ(Nodes().TaggedNodePayload(Nodes().FindTaggedNode(other_owner, kStoreTag)),
            Hex("03 04"));
  EXPECT_EQ(Nodes().TaggedNodeTotal(), 3u);
}

TEST_F(DataStoreSaveTest, ARefusedCreationReportsFalse) {
  Plant(kAbStore);
  Nodes().TaggedNodeFaults().refuse_creations = 1;
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  store.SetValueTXString({1, -1}, 1, "blob");
  EXPECT_FALSE(store.Save(false));
  // The old node went first; the drawing holds no store now.
  EXPECT_TRUE(StoreNodes().empty());
  EXPECT_FALSE(ReadValue(2).has_value());
  // The next write works again.
  EXPECT_TRUE(store.Save(false));
  EXPECT_EQ(ReadValue(1), TXString("blob"));
  EXPECT_EQ(ReadValue(2), TXString("ab"));
}

TEST_F(DataStoreSaveTest, ANodeOfAnotherTypeIsNotWrittenAndIsRemoved) {
  Plant(kAbStore);
  Nodes().TaggedNodeFaults().created_type = 75;
  host_.Calls().ResetCounts();
  VWDataSerializerSimple store(Owner(), kStoreTag);
  store.SetValueTXString({1, -1}, 1, "blob");
  EXPECT_FALSE(store.Save(false));
  EXPECT_TRUE(StoreNodes().empty());
  EXPECT_EQ(Nodes().TaggedNodeTotal(), 0u);
  EXPECT_EQ(host_.Calls().Count("TrackTaggedNode"), 0);
  EXPECT_EQ(host_.Calls().Count("ReadTaggedNodeData"), 0);
}

TEST_F(DataStoreSaveTest, AnOldNodeThatCannotBeRemovedStopsTheSave) {
  const Bytes old = Encode({0, {}, {{1, {{}, TextBytes(u"old")}, {}}}});
  Plant(old);
  Nodes().TaggedNodeFaults().removal_does_nothing = true;
  host_.Calls().ResetCounts();
  VWDataSerializerSimple store(Owner(), kStoreTag);
  store.SetValueTXString({1, -1}, 1, "new");
  EXPECT_FALSE(store.Save(false));
  EXPECT_EQ(host_.Calls().Count("FindTaggedNode"), 2);
  EXPECT_EQ(host_.Calls().Count("RemoveTaggedNode"), 1);
  EXPECT_EQ(host_.Calls().Count("CreateTaggedNode"), 0);

  // Later writes pile up nothing either: the drawing keeps the old node alone.
  WriteValue(1, "newer");
  WriteValue(1, "newest");
  EXPECT_EQ(OnlyPayload(), old);
  EXPECT_EQ(ReadValue(1), TXString("old"));
}

TEST_F(DataStoreSaveTest, DamagedNodesAreReplacedByTheNextWrite) {
  Plant(Hex("00 00 FF 00 00 00 09 00 00 00"));
  WriteValue(2, "ab");
  EXPECT_EQ(OnlyPayload(), kAbStore);

  // Clearing a damaged store leaves the empty store.
  Nodes().TaggedNodeBytes(StoreNodes().front())->pop_back();
  ClearValues();
  EXPECT_EQ(OnlyPayload(), Hex("00 00 0A 00 00 00 00 00 00 00"));
}

TEST_F(DataStoreSaveTest, ClearActsOnlyWhenLoaded) {
  VWDataSerializerSimple store(Owner(), kStoreTag);
  store.SetValueTXString({1, -1}, 2, "ab");
  store.Clear();  // not loaded: nothing
  ASSERT_TRUE(store.Save(false));
  EXPECT_EQ(OnlyPayload(), kAbStore);
  ASSERT_TRUE(store.Load());
  store.Clear();
  EXPECT_EQ(store.GetSerializer().GetDataBytesCount(), 10u);
}

TEST_F(DataStoreSaveTest, HostCallsOfOneWrite) {
  WriteValue(2, "ab");
  host_.Calls().ResetCounts();
  WriteValue(2, "cd");
  const SimHost::SimCalls& calls = host_.Calls();
  // Load: find, size, data. Save: find until none, one removal, one creation
  // at the final size, size check, track, data.
  EXPECT_EQ(calls.Count("FindTaggedNode"), 3);
  EXPECT_EQ(calls.Count("RemoveTaggedNode"), 1);
  EXPECT_EQ(calls.Count("CreateTaggedNode"), 1);
  EXPECT_EQ(calls.Count("ReadTaggedNodeSize"), 2);
  EXPECT_EQ(calls.Count("TrackTaggedNode"), 1);
  EXPECT_EQ(calls.Count("ReadTaggedNodeData"), 2);
  EXPECT_EQ(Nodes().TaggedNode(StoreNodes().front())->track_count, 1);
}

TEST_F(DataStoreSaveTest, AHostFailureReachesTheCallerAndTheTreeSurvivesIt) {
  Plant(kAbStore);
  VWDataSerializerSimple store(Owner(), kStoreTag);
  ASSERT_TRUE(store.Load());
  store.SetValueTXString({1, -1}, 1, "blob");
  host_.Calls().ThrowOn("CreateTaggedNode", 1);
  EXPECT_THROW(store.Save(false), SimHost::SimHostFault);
  EXPECT_TRUE(store.Save(false));
  EXPECT_EQ(ReadValue(1), TXString("blob"));
  EXPECT_EQ(ReadValue(2), TXString("ab"));
}

TEST_F(DataStoreSaveTest, NoOwnerOrNoHostMeansNoNode) {
  VWDataSerializerSimple orphan(nullptr, kStoreTag);
  EXPECT_FALSE(orphan.Load());
  orphan.SetValueTXString({1, -1}, 1, "x");
  EXPECT_FALSE(orphan.Save(false));

  gSDK = nullptr;
  VWDataSerializerSimple store(Owner(), kStoreTag);
  EXPECT_FALSE(store.Load());
  EXPECT_FALSE(store.Save(false));
  gSDK = &host_;
  EXPECT_TRUE(StoreNodes().empty());
}

// Save never writes a node that Load would refuse for its size: the old node
// stays as it was, with every other value in it.
TEST_F(DataStoreSaveTest, ANodeLargerThanTheReaderAcceptsIsNotWritten) {
  const Bytes old_store =
      Encode({0, {}, {{1, {TextBytes(u"v"), {}, TextBytes(u"guid"), TextBytes(u"/a.vwx")}, {}}}});
  // Node: 84 header, root record 10, group 1 record 6 + 4 terminator, slots 0,
  // 2 and 3 as planted (10, 16 and 20 bytes) and slot 1 a text of L units
  // (4 + 2L + 4 bytes): 1 MiB exactly for L = 524'209.
  constexpr std::size_t kLimitUnits = 524'209;
  for (const std::size_t units : {kLimitUnits, kLimitUnits + 1}) {
    SCOPED_TRACE(units);
    for (const MCObjectHandle node : StoreNodes()) Nodes().RemoveTaggedNode(node, Owner());
    Plant(old_store);
    VWDataSerializerSimple store(Owner(), kStoreTag);
    ASSERT_TRUE(store.Load());
    store.SetValueTXString({1, -1}, 1, TXString(std::string(units, 'x')));
    const bool fits = units == kLimitUnits;
    EXPECT_EQ(store.Save(false), fits);
    ASSERT_EQ(StoreNodes().size(), 1u);
    if (fits) {
      EXPECT_EQ(Nodes().ReadTaggedNodeSize(StoreNodes().front()), Uint64{1} << 20);
      EXPECT_EQ(ReadValue(1)->GetStdString().size(), units);
    } else {
      EXPECT_EQ(OnlyPayload(), old_store);
      EXPECT_FALSE(ReadValue(1).has_value());
    }
    EXPECT_EQ(ReadValue(0), TXString("v"));
    EXPECT_EQ(ReadValue(2), TXString("guid"));
    EXPECT_EQ(ReadValue(3), TXString("/a.vwx"));
  }
}

TEST_F(DataStoreSaveTest, WritingIntoANodeTooSmallForTheTreeIsRefused) {
  VWFC::Tools::VWDataSerializer tree;
  tree.CreateChildDataGroup(1)->AddValue(
      std::make_unique<VWFC::Tools::VWDataSerializerValue>(tree.GetContext(), TXString("ab")), 2);
  const MCObjectHandle small = Nodes().CreateTaggedNode(Owner(), kStoreTag, 84 + 41);
  EXPECT_FALSE(tree.SaveDataInObjectHandle(small, "", true));
  EXPECT_EQ(Nodes().TaggedNodePayload(small), Bytes(41, 0));
  const MCObjectHandle exact = Nodes().CreateTaggedNode(Owner(), kStoreTag, 84 + 42);
  EXPECT_TRUE(tree.SaveDataInObjectHandle(exact, "", false));
  EXPECT_EQ(Nodes().TaggedNode(exact)->track_count, 0);
}

}  // namespace
}  // namespace StoreTest
