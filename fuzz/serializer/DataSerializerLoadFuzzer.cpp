// Any bytes as the data of a store node: loading never crashes or reads
// outside the node, and whatever loads saves to bytes that load to the same
// tree and save to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DataSerializerSimple.h"
#include "ISDK.h"
#include "SimHandle.h"
#include "SimSDK.h"

namespace {

using VWFC::Tools::VWDataSerializerGroup;
using VWFC::Tools::VWDataSerializerSimple;
using VWFC::Tools::VWDataSerializerValue;

constexpr OSType kTag = MakeOSType('K', 'S', 'k', 's');

void Require(bool condition) {
  if (!condition) std::abort();
}

// Same slots (bytes) and same children (identifiers, recursively); the root's
// own identifier is not kept.
bool SameGroup(const VWDataSerializerGroup& a, const VWDataSerializerGroup& b) {
  if (a.GetValueSlotCount() != b.GetValueSlotCount() || a.GetChildCount() != b.GetChildCount()) {
    return false;
  }
  for (Uint64 i = 0; i < a.GetValueSlotCount(); ++i) {
    const VWDataSerializerValue* va = a.GetValueAt(i);
    const VWDataSerializerValue* vb = b.GetValueAt(i);
    if ((va == nullptr) != (vb == nullptr)) return false;
    if (va != nullptr &&
        (va->GetBytes() != vb->GetBytes() || va->DecodeText() != vb->DecodeText())) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.GetChildCount(); ++i) {
    if (a.GetChildAt(i)->GetID() != b.GetChildAt(i)->GetID()) return false;
    if (!SameGroup(*a.GetChildAt(i), *b.GetChildAt(i))) return false;
  }
  return true;
}

std::vector<Uint8> OnlyPayload(SimHost::SimSDK& host, MCObjectHandle owner) {
  const auto nodes = host.TaggedNodesOf(owner, kTag);
  Require(nodes.size() == 1);
  return host.TaggedNodePayload(nodes.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SimHost::SimSDK host;
  static SimHost::SimObjectBase document_object{-1};
  gSDK = &host;
  const MCObjectHandle owner = SimHost::ToHandle(&document_object);
  host.DropTaggedNodesOf(owner);
  // The node is exactly as long as the input, so that reading past it is seen.
  host.AttachTaggedNode(owner, kTag, std::vector<Uint8>(data, data + size));

  VWDataSerializerSimple first(owner, kTag);
  if (!first.Load()) {
    Require(first.GetSerializer().GetRoot().GetChildCount() == 0);
    Require(first.GetSerializer().GetRoot().GetValueSlotCount() == 0);
    return 0;
  }
  // Reading the adapter's four values never fails.
  for (Uint64 index = 0; index <= 100; ++index) first.GetValueTXString({1, -1}, index, "");

  Require(first.Save(false));
  const std::vector<Uint8> saved = OnlyPayload(host, owner);
  Require(saved.size() == first.GetSerializer().GetDataBytesCount());
  Require(saved.size() <= size);

  VWDataSerializerSimple second(owner, kTag);
  Require(second.Load());
  Require(SameGroup(first.GetSerializer().GetRoot(), second.GetSerializer().GetRoot()));
  Require(second.Save(false));
  Require(OnlyPayload(host, owner) == saved);
  return 0;
}
