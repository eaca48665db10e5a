// The tree-walking contexts of the store's writer and reader.
//
// CWriteFromMemoryContext walks an existing tree for the writer, starting at
// the root. CReadFromMemoryContext builds a tree from what the reader finds:
// the outermost group record fills the root itself, whatever identifier it
// bears; every nested record becomes a new child of the current group, also
// when one with its identifier exists already. Both live for one read or
// write and do not own the tree.
#pragma once

#include <vector>

#include "DataSerializer.h"

namespace VWFC::Tools {

class CWriteFromMemoryContext final : public VWDataSerializer::IWriteContext {
 public:
  explicit CWriteFromMemoryContext(const VWDataSerializerGroup& root);

  bool GroupBegin(Uint64 index) override;
  void GroupEnd(Uint64 index) override;
  Uint16 GroupGetID() override;
  bool ValueBegin(Uint64 index) override;
  void ValueEnd(Uint64 index) override;
  Uint32 ValueGetByteCnt() override;
  void ValueCopyInto(Uint8* destination, Uint32 byte_count) override;

 private:
  std::vector<const VWDataSerializerGroup*> groups_;
  std::vector<const VWDataSerializerValue*> values_;  // nullptr for an empty slot
};

class CReadFromMemoryContext final : public VWDataSerializer::IReadContext {
 public:
  explicit CReadFromMemoryContext(VWDataSerializerGroup& root);

  void BeginGroup(Uint16 identifier, const TXString& name) override;
  void EndGroup(Uint16 identifier, const TXString& name) override;
  bool AddValue(const VWDataSerializerContext& context, const Uint8* data, Uint32 byte_count,
                Uint64 index, const TXString& name) override;

 private:
  VWDataSerializerGroup& root_;
  std::vector<VWDataSerializerGroup*> groups_;
};

}  // namespace VWFC::Tools
