// The simulated host's tagged data nodes: blocks of bytes attached to any
// object handle under a four-character tag, each starting with an 84-byte host
// header, of object type 76. They live as long as the simulated drawing and
// can be saved from one owner and restored on another, so that a copy of the
// drawing keeps its nodes.
//
// Faults on demand (TaggedNodeFaults): refused creations, a node type other
// than 76, removals that do nothing; damaged bytes through TaggedNodeBytes or
// AttachTaggedNode. Every interface call is counted under its own name in
// Calls(), shared with the rest of the simulated host, and throws when armed
// there. Host thread only, like the real host.
#pragma once

#include <memory>
#include <vector>

#include "ISDKTaggedNodes.h"
#include "SimCalls.h"
#include "SimHandle.h"

namespace SimHost {

// One node: what the host knows of it and its whole block.
struct SimTaggedNode : SimObjectBase {
  SimTaggedNode(Sint16 node_type, MCObjectHandle node_owner, OSType node_tag, Uint64 size);
  MCObjectHandle owner;
  OSType tag;
  std::vector<Uint8> bytes;  // host header first
  int track_count = 0;
};

struct SimTaggedNodeFaults {
  int refuse_creations = 0;  // the next N creations give nullptr
  Sint16 created_type = 76;  // object type of new nodes
  bool removal_does_nothing = false;
};

// A node as saved with the drawing.
struct SimSavedTaggedNode {
  OSType tag = 0;
  Sint16 type = 76;
  std::vector<Uint8> bytes;  // host header first
};

class SimTaggedNodes : public virtual VectorWorks::ISDKTaggedNodes, public virtual SimCallRecorder {
 public:
  static constexpr Uint64 kHostHeaderSize = 84;
  static constexpr Sint16 kNodeType = 76;

  SimTaggedNodes() = default;
  SimTaggedNodes(const SimTaggedNodes&) = delete;
  SimTaggedNodes& operator=(const SimTaggedNodes&) = delete;
  ~SimTaggedNodes() override;

  MCObjectHandle FindTaggedNode(MCObjectHandle owner, OSType tag) override;
  MCObjectHandle CreateTaggedNode(MCObjectHandle owner, OSType tag, Uint64 size) override;
  void RemoveTaggedNode(MCObjectHandle node, MCObjectHandle owner) override;
  Uint64 ReadTaggedNodeSize(MCObjectHandle node) override;
  void TrackTaggedNode(MCObjectHandle node, const TXString& name) override;
  Uint8* ReadTaggedNodeData(MCObjectHandle node) override;

  // -- for tests and the rest of the simulated host (not counted) --
  SimTaggedNodeFaults& TaggedNodeFaults() { return faults_; }

  // Nodes of `owner` under `tag`, in the order Find reaches them.
  std::vector<MCObjectHandle> TaggedNodesOf(MCObjectHandle owner, OSType tag) const;
  // The node's whole block, to inspect or damage; nullptr for an unknown node.
  SimTaggedNode* TaggedNode(MCObjectHandle node);
  std::vector<Uint8>* TaggedNodeBytes(MCObjectHandle node);
  // The bytes after the host header.
  std::vector<Uint8> TaggedNodePayload(MCObjectHandle node) const;
  // Attaches a node holding `payload` after a host header, as a drawing
  // written elsewhere would bring it.
  MCObjectHandle AttachTaggedNode(MCObjectHandle owner, OSType tag,
                                  const std::vector<Uint8>& payload, Sint16 type = kNodeType);

  // Saving and restoring the nodes of one owner (a copy of the drawing).
  std::vector<SimSavedTaggedNode> SaveTaggedNodes(MCObjectHandle owner) const;
  void RestoreTaggedNodes(MCObjectHandle owner, const std::vector<SimSavedTaggedNode>& saved);
  // Frees every node of `owner` (the object was deleted); not counted.
  void DropTaggedNodesOf(MCObjectHandle owner);
  std::size_t TaggedNodeTotal() const { return nodes_.size(); }

 private:
  SimTaggedNode* Lookup(MCObjectHandle node) const;
  MCObjectHandle Attach(MCObjectHandle owner, OSType tag, Uint64 size, Sint16 type);

  std::vector<std::unique_ptr<SimTaggedNode>> nodes_;  // in attach order
  SimTaggedNodeFaults faults_;
};

}  // namespace SimHost
