/*
 * Lets the store's writer walk an existing group tree and its reader build one. The write context
 * keeps a stack of group pointers that starts at the root. GroupBegin pushes the indexed child and
 * GroupEnd pops it, but never the root. A second stack holds the value being written, nullptr for
 * an empty slot. The read context starts with an empty stack, and its first BeginGroup pushes the
 * root itself. Begin and End calls must nest so that each stack's top is the group or value in
 * hand.
 */
#include "DataSerializerContexts.h"

#include <algorithm>
#include <cstring>

#include "DataSerializerFormat.h"

namespace VWFC::Tools {

// The root is on the stack from the start, so GroupGetID and GroupBegin always have a top to read.
CWriteFromMemoryContext::CWriteFromMemoryContext(const VWDataSerializerGroup& root)
    : groups_{&root} {}

bool CWriteFromMemoryContext::GroupBegin(Uint64 index) {
  const VWDataSerializerGroup* current = groups_.back();
  // An index past the last child returns false and pushes nothing.
  if (index >= current->GetChildCount()) return false;
  groups_.push_back(current->GetChildAt(static_cast<std::size_t>(index)));
  return true;
}

void CWriteFromMemoryContext::GroupEnd(Uint64 /*index*/) {
  // The root stays on the stack, so back() stays valid even after an unmatched GroupEnd.
  if (groups_.size() > 1) groups_.pop_back();
}

Uint16 CWriteFromMemoryContext::GroupGetID() { return groups_.back()->GetID(); }

bool CWriteFromMemoryContext::ValueBegin(Uint64 index) {
  const VWDataSerializerGroup* current = groups_.back();
  if (index >= current->GetValueSlotCount()) return false;
  // An empty slot is pushed as nullptr. For it, ValueGetByteCnt reports 0 and ValueCopyInto writes
  // nothing.
  values_.push_back(current->GetValueAt(index));
  return true;
}

void CWriteFromMemoryContext::ValueEnd(Uint64 /*index*/) {
  if (!values_.empty()) values_.pop_back();
}

Uint32 CWriteFromMemoryContext::ValueGetByteCnt() {
  if (values_.empty() || values_.back() == nullptr) return 0;
  // A value larger than the 4-byte count can hold is reported as that maximum, 0xFFFFFFFF.
  return static_cast<Uint32>(
      std::min<Uint64>(values_.back()->GetByteCount(), DataSerializerFormat::kMaxRecordLength));
}

void CWriteFromMemoryContext::ValueCopyInto(Uint8* destination, Uint32 byte_count) {
  if (values_.empty() || values_.back() == nullptr) return;
  const Uint64 available = values_.back()->GetByteCount();
  // Copies the smaller of the asked count and the value's size, so bytes of destination beyond the
  // value are left as they were.
  std::memcpy(destination, values_.back()->GetData(),
              static_cast<std::size_t>(std::min<Uint64>(byte_count, available)));
}

CReadFromMemoryContext::CReadFromMemoryContext(VWDataSerializerGroup& root) : root_(root) {}

void CReadFromMemoryContext::BeginGroup(Uint16 identifier, const TXString& name) {
  if (groups_.empty()) {
    groups_.push_back(&root_);
  } else {
    // Each nested record becomes a new child of the group on top, and that child becomes the new
    // top.
    groups_.push_back(groups_.back()->CreateChildDataGroup(identifier, name));
  }
}

void CReadFromMemoryContext::EndGroup(Uint16 /*identifier*/, const TXString& /*name*/) {
  if (!groups_.empty()) groups_.pop_back();
}

bool CReadFromMemoryContext::AddValue(const VWDataSerializerContext& context, const Uint8* data,
                                      Uint32 byte_count, Uint64 index, const TXString& name) {
  // A value that arrives before any BeginGroup has no group to go to and is refused.
  if (groups_.empty()) return false;
  groups_.back()->AddValue(std::make_unique<VWDataSerializerValue>(context, data, byte_count),
                           index, name);
  return true;
}

}  // namespace VWFC::Tools
