#include "DataSerializerSimple.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "DataSerializerFormat.h"
#include "ISDK.h"

namespace VWFC::Tools {

namespace Format = DataSerializerFormat;

VWDataSerializerSimple::VWDataSerializerSimple(MCObjectHandle owner, OSType tag)
    : owner_(owner), tag_(tag) {}

VWDataSerializerSimple::~VWDataSerializerSimple() = default;

bool VWDataSerializerSimple::Load() {
  loaded_ = false;
  if (gSDK == nullptr || owner_ == nullptr) return false;
  const MCObjectHandle node = gSDK->FindTaggedNode(owner_, tag_);
  if (node == nullptr) return false;
  const Uint64 size = gSDK->ReadTaggedNodeSize(node);
  if (size <= Format::kNodeHeaderSize || size > Format::kMaxNodeSize) return false;
  const Uint8* block = gSDK->ReadTaggedNodeData(node);
  if (block == nullptr) return false;
  loaded_ = serializer_.ReadDataFromMemory(block + Format::kNodeHeaderSize,
                                           size - Format::kNodeHeaderSize);
  return loaded_;
}

TXString VWDataSerializerSimple::GetValueTXString(const GroupID& group, Uint64 index,
                                                  const TXString& default_value) const {
  if (group.group_id == kNoGroup) return default_value;
  const VWDataSerializerGroup* found = serializer_.GetRoot().FindChildDataGroup(group.group_id);
  if (found != nullptr && group.sub_group_id != kNoGroup) {
    found = found->FindChildDataGroup(group.sub_group_id);
  }
  if (found == nullptr) return default_value;
  const VWDataSerializerValue* value = nullptr;
  if (!found->GetValue(index, TXString(), value)) return default_value;
  return value->DecodeText();
}

void VWDataSerializerSimple::SetValueTXString(const GroupID& group, Uint64 index,
                                              const TXString& value) {
  if (group.group_id == kNoGroup) return;
  VWDataSerializerGroup* target = serializer_.FindChildDataGroup(group.group_id);
  if (target == nullptr) target = serializer_.CreateChildDataGroup(group.group_id);
  if (group.sub_group_id != kNoGroup) {
    VWDataSerializerGroup* sub = target->FindChildDataGroup(group.sub_group_id);
    target = sub != nullptr ? sub : target->CreateChildDataGroup(group.sub_group_id);
  }
  target->AddValue(std::make_unique<VWDataSerializerValue>(serializer_.GetContext(), value), index);
}

void VWDataSerializerSimple::Clear() {
  if (loaded_) serializer_.GetRoot().Clear();
}

bool VWDataSerializerSimple::Save(bool /*flag*/) {
  if (gSDK == nullptr || owner_ == nullptr) return false;
  // A tree whose node Load would refuse for its size is refused before the
  // drawing is touched: written, it would read as empty, and the next write
  // would rebuild the store without the values it holds now.
  const Uint64 length = serializer_.GetDataBytesCount();
  if (length > Format::kMaxNodeSize - Format::kNodeHeaderSize) return false;

  // Every node with the tag goes. A node found again after its removal means
  // the host's removal did nothing: a new node would then sit behind the old
  // one, which Load keeps reading, so nothing is created.
  std::vector<MCObjectHandle> removed;
  for (MCObjectHandle node = gSDK->FindTaggedNode(owner_, tag_); node != nullptr;
       node = gSDK->FindTaggedNode(owner_, tag_)) {
    if (std::find(removed.begin(), removed.end(), node) != removed.end()) return false;
    removed.push_back(node);
    gSDK->RemoveTaggedNode(node, owner_);
  }

  const MCObjectHandle node =
      gSDK->CreateTaggedNode(owner_, tag_, length + Format::kNodeHeaderSize);
  if (node == nullptr) return false;
  if (!serializer_.SaveDataInObjectHandle(node, TXString(), true)) {
    // A node that cannot carry the data would read as damaged: take it away.
    gSDK->RemoveTaggedNode(node, owner_);
    return false;
  }
  return true;
}

}  // namespace VWFC::Tools
