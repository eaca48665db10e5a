/*
 * Stores every tagged node as an owned SimTaggedNode in one vector, in attach order. A node is
 * identified by the handle made from its address, so each lookup is a linear scan. The counted
 * interface calls record themselves in Calls() and then apply any armed faults; the uncounted
 * helpers let tests and the document code read, damage, save and restore blocks. Every block
 * starts with the header that FillHostHeader writes at construction, and the payload helpers skip
 * that header.
 */
#include "SimTaggedNodes.h"

#include <algorithm>

namespace SimHost {

namespace {

// The host's header: the tag, then a fixed filler, so that tests can see
// that nobody else writes into it.
void FillHostHeader(std::vector<Uint8>& bytes, OSType tag) {
  // A block shorter than the header gets only as much of it as fits; for example, a size of 2
  // keeps just the tag's two high bytes.
  const std::size_t header = std::min<std::size_t>(bytes.size(), SimTaggedNodes::kHostHeaderSize);
  // The filler repeats every 16 bytes, so any byte another writer changes stands out.
  for (std::size_t i = 0; i < header; ++i) bytes[i] = static_cast<Uint8>(0xA0 + (i % 16));
  // The tag goes in most significant byte first: bytes[0] holds bits 24 to 31 and bytes[3] holds
  // bits 0 to 7.
  for (std::size_t i = 0; i < 4 && i < header; ++i) {
    bytes[i] = static_cast<Uint8>(tag >> (24 - 8 * i));
  }
}

}  // namespace

SimTaggedNode::SimTaggedNode(Sint16 node_type, MCObjectHandle node_owner, OSType node_tag,
                             Uint64 size)
    : SimObjectBase(node_type), owner(node_owner), tag(node_tag), bytes(size, 0) {
  FillHostHeader(bytes, node_tag);
}

SimTaggedNodes::~SimTaggedNodes() = default;

// A handle matches only while its node is still in nodes_, so the handle of a removed or dropped
// node gives nullptr.
SimTaggedNode* SimTaggedNodes::Lookup(MCObjectHandle node) const {
  if (node == nullptr) return nullptr;
  for (const auto& candidate : nodes_) {
    if (ToHandle(candidate.get()) == node) return candidate.get();
  }
  return nullptr;
}

MCObjectHandle SimTaggedNodes::Attach(MCObjectHandle owner, OSType tag, Uint64 size, Sint16 type) {
  nodes_.push_back(std::make_unique<SimTaggedNode>(type, owner, tag, size));
  return ToHandle(nodes_.back().get());
}

MCObjectHandle SimTaggedNodes::FindTaggedNode(MCObjectHandle owner, OSType tag) {
  // The call is recorded before the null check, so a call with a null owner is still counted.
  Calls().Enter("FindTaggedNode");
  if (owner == nullptr) return nullptr;
  for (const auto& node : nodes_) {
    // When several nodes share the same owner and tag, the one attached first is returned.
    if (node->owner == owner && node->tag == tag) return ToHandle(node.get());
  }
  return nullptr;
}

MCObjectHandle SimTaggedNodes::CreateTaggedNode(MCObjectHandle owner, OSType tag, Uint64 size) {
  Calls().Enter("CreateTaggedNode");
  if (owner == nullptr) return nullptr;
  // Each refused creation uses up one count; a refused call adds no node.
  if (faults_.refuse_creations > 0) {
    --faults_.refuse_creations;
    return nullptr;
  }
  return Attach(owner, tag, size, faults_.created_type);
}

void SimTaggedNodes::RemoveTaggedNode(MCObjectHandle node, MCObjectHandle owner) {
  Calls().Enter("RemoveTaggedNode");
  if (faults_.removal_does_nothing) return;
  // A node is removed only when both its handle and its owner match, so a wrong owner leaves the
  // node in place.
  const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& candidate) {
    return ToHandle(candidate.get()) == node && candidate->owner == owner;
  });
  if (it != nodes_.end()) nodes_.erase(it);
}

Uint64 SimTaggedNodes::ReadTaggedNodeSize(MCObjectHandle node) {
  Calls().Enter("ReadTaggedNodeSize");
  const SimTaggedNode* found = Lookup(node);
  return found ? found->bytes.size() : 0;
}

void SimTaggedNodes::TrackTaggedNode(MCObjectHandle node, const TXString& /*name*/) {
  Calls().Enter("TrackTaggedNode");
  if (SimTaggedNode* found = Lookup(node)) ++found->track_count;
}

Uint8* SimTaggedNodes::ReadTaggedNodeData(MCObjectHandle node) {
  Calls().Enter("ReadTaggedNodeData");
  SimTaggedNode* found = Lookup(node);
  // An empty block of size 0 gives nullptr rather than a pointer to no data.
  return found && !found->bytes.empty() ? found->bytes.data() : nullptr;
}

std::vector<MCObjectHandle> SimTaggedNodes::TaggedNodesOf(MCObjectHandle owner, OSType tag) const {
  std::vector<MCObjectHandle> out;
  for (const auto& node : nodes_) {
    if (node->owner == owner && node->tag == tag) out.push_back(ToHandle(node.get()));
  }
  return out;
}

SimTaggedNode* SimTaggedNodes::TaggedNode(MCObjectHandle node) { return Lookup(node); }

std::vector<Uint8>* SimTaggedNodes::TaggedNodeBytes(MCObjectHandle node) {
  SimTaggedNode* found = Lookup(node);
  return found ? &found->bytes : nullptr;
}

std::vector<Uint8> SimTaggedNodes::TaggedNodePayload(MCObjectHandle node) const {
  const SimTaggedNode* found = Lookup(node);
  // A block no longer than the header, such as one cut short through TaggedNodeBytes, gives an
  // empty payload.
  if (found == nullptr || found->bytes.size() <= kHostHeaderSize) return {};
  return std::vector<Uint8>(found->bytes.begin() + kHostHeaderSize, found->bytes.end());
}

MCObjectHandle SimTaggedNodes::AttachTaggedNode(MCObjectHandle owner, OSType tag,
                                                const std::vector<Uint8>& payload, Sint16 type) {
  const MCObjectHandle node = Attach(owner, tag, kHostHeaderSize + payload.size(), type);
  // Attach sized the block as header plus payload, so the copy starts right after the filled
  // header and fills the rest exactly.
  std::copy(payload.begin(), payload.end(), Lookup(node)->bytes.begin() + kHostHeaderSize);
  return node;
}

std::vector<SimSavedTaggedNode> SimTaggedNodes::SaveTaggedNodes(MCObjectHandle owner) const {
  std::vector<SimSavedTaggedNode> out;
  for (const auto& node : nodes_) {
    // Blocks are saved whole, header included, so any damage to the header survives a save and
    // restore.
    if (node->owner == owner) out.push_back({node->tag, node->type, node->bytes});
  }
  return out;
}

void SimTaggedNodes::RestoreTaggedNodes(MCObjectHandle owner,
                                        const std::vector<SimSavedTaggedNode>& saved) {
  for (const auto& node : saved) {
    const MCObjectHandle restored = Attach(owner, node.tag, node.bytes.size(), node.type);
    // Attach has just written a fresh header; this overwrites it with the saved bytes, so the
    // restored block is identical to the saved one. The creation faults do not apply to restored
    // nodes.
    Lookup(restored)->bytes = node.bytes;
  }
}

void SimTaggedNodes::DropTaggedNodesOf(MCObjectHandle owner) {
  // Later lookups of the dropped handles give nullptr.
  std::erase_if(nodes_, [&](const auto& node) { return node->owner == owner; });
}

}  // namespace SimHost
