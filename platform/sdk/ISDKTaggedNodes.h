// Tagged data nodes of the main interface: blocks of bytes that the host keeps
// attached to an object under a four-character tag and saves with the drawing.
//
// A node is itself a host object (its object type, read with ReadObjectType,
// is 76 for a node that may carry data). Its block starts with the host's own
// header; what follows belongs to whoever created the node. Called on the host
// thread only. Handles of removed nodes must not be used again.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"

namespace VectorWorks {

class ISDKTaggedNodes {
 public:
  virtual ~ISDKTaggedNodes() = default;
  // -- tagged data nodes --

  // The first node attached to `owner` under `tag`, or nullptr.
  virtual MCObjectHandle FindTaggedNode(MCObjectHandle owner, OSType tag) = 0;
  // Attaches a new node of `size` bytes in all (the host's header included)
  // to `owner` under `tag` and returns it; nullptr when the host creates none.
  virtual MCObjectHandle CreateTaggedNode(MCObjectHandle owner, OSType tag, Uint64 size) = 0;
  // Detaches `node` from `owner` and frees it.
  virtual void RemoveTaggedNode(MCObjectHandle node, MCObjectHandle owner) = 0;
  // The size of the node's block in bytes, the host's header included; 0 for none.
  virtual Uint64 ReadTaggedNodeSize(MCObjectHandle node) = 0;
  // Lets the host follow a new node before its data is written.
  virtual void TrackTaggedNode(MCObjectHandle node, const TXString& name) = 0;
  // The node's block (ReadTaggedNodeSize bytes, header first), or nullptr.
  // Valid until the node is removed.
  virtual Uint8* ReadTaggedNodeData(MCObjectHandle node) = 0;
};

}  // namespace VectorWorks
