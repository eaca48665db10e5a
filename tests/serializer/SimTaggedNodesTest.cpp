// The simulated host's tagged data nodes.
#include <gtest/gtest.h>

#include "StoreTestSupport.h"

namespace StoreTest {
namespace {

using SimTaggedNodesTest = StoreFixture;

TEST_F(SimTaggedNodesTest, NodesCarryAHostHeaderAndType76) {
  // The 100 bytes include the 84-byte host header, leaving 16 payload bytes, all zero.
  const MCObjectHandle node = Nodes().CreateTaggedNode(Owner(), kStoreTag, 100);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(gSDK->ReadObjectType(node), 76);
  EXPECT_EQ(Nodes().ReadTaggedNodeSize(node), 100u);
  EXPECT_EQ(Nodes().TaggedNodePayload(node), Bytes(16, 0));
  EXPECT_EQ(Nodes().FindTaggedNode(Owner(), kStoreTag), node);
  // Tags match exactly: the last character differs only in case, and no node is found.
  EXPECT_EQ(Nodes().FindTaggedNode(Owner(), MakeOSType('K', 'S', 'k', 'S')), nullptr);
  EXPECT_EQ(Nodes().FindTaggedNode(nullptr, kStoreTag), nullptr);
}

TEST_F(SimTaggedNodesTest, RemovalNeedsTheOwner) {
  SimHost::SimObjectBase other{-1};
  const MCObjectHandle node = Plant(Hex("01"));
  // An owner that does not hold the node cannot remove it.
  Nodes().RemoveTaggedNode(node, SimHost::ToHandle(&other));
  EXPECT_EQ(StoreNodes().size(), 1u);
  Nodes().RemoveTaggedNode(node, Owner());
  EXPECT_TRUE(StoreNodes().empty());
  // A removed handle reports size 0 and no data.
  EXPECT_EQ(Nodes().ReadTaggedNodeSize(node), 0u);
  EXPECT_EQ(Nodes().ReadTaggedNodeData(node), nullptr);
}

TEST_F(SimTaggedNodesTest, ACopyOfTheDrawingKeepsItsNodes) {
  WriteValue(2, "ab");
  // A second node with another tag and type 12, to check that both type and payload survive the
  // copy.
  Nodes().AttachTaggedNode(Owner(), MakeOSType('O', 't', 'h', 'r'), Hex("05"), 12);
  const std::vector<SimHost::SimSavedTaggedNode> saved = Nodes().SaveTaggedNodes(Owner());

  SimHost::SimSDK copy;
  SimHost::SimObjectBase copy_document{-1};
  const MCObjectHandle copy_owner = SimHost::ToHandle(&copy_document);
  copy.RestoreTaggedNodes(copy_owner, saved);

  // The store reaches the host through gSDK, so the copy is installed for this read and the
  // fixture's host is put back afterwards.
  gSDK = &copy;
  VWDataSerializerSimple store(copy_owner, kStoreTag);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetValueTXString({1, -1}, 2, ""), TXString("ab"));
  const MCObjectHandle other = copy.FindTaggedNode(copy_owner, MakeOSType('O', 't', 'h', 'r'));
  EXPECT_EQ(copy.ReadObjectType(other), 12);
  EXPECT_EQ(copy.TaggedNodePayload(other), Hex("05"));
  gSDK = &host_;

  // The copy keeps its own nodes: dropping the original's leaves both copied nodes in place.
  Nodes().DropTaggedNodesOf(Owner());
  EXPECT_EQ(Nodes().TaggedNodeTotal(), 0u);
  EXPECT_EQ(copy.TaggedNodeTotal(), 2u);
}

}  // namespace
}  // namespace StoreTest
