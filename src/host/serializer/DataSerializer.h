// The drawing data store's tree: numbered groups, each with indexed byte
// values and ordered child groups, and its reading from and writing to the
// byte layout of DataSerializerFormat.h.
//
// VWDataSerializer owns its context and its root group; groups own their
// values and children; values and groups refer to the tree's context, so a
// tree is neither copied nor moved. Host thread only (it reaches the host
// only in SaveDataInObjectHandle). Reading is safe on any bytes: it fails
// instead of reading outside them, and a failed read leaves an empty root.
// Only exhaustion of memory raises an exception.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "SDKTypes.h"
#include "TXString.h"

namespace VWFC::Tools {

// Settings shared by every group and value of one tree. This system always
// stores little-endian integers and UTF-16 texts.
class VWDataSerializerContext {
 public:
  VWDataSerializerContext() = default;
  VWDataSerializerContext(const VWDataSerializerContext&) = delete;
  VWDataSerializerContext& operator=(const VWDataSerializerContext&) = delete;
  virtual ~VWDataSerializerContext();

  bool IsLittleEndian() const { return true; }
  bool StoresTextAsUTF16() const { return true; }
};

// One stored value: its bytes and, in memory only, its kind and name.
class VWDataSerializerValue {
 public:
  enum class EKind { kRaw, kText };

  // A raw value holding a copy of `byte_count` bytes at `data`.
  VWDataSerializerValue(const VWDataSerializerContext& context, const Uint8* data,
                        std::size_t byte_count);
  // A text value: mark FF FE, the UTF-16 units little-endian, a 0 unit.
  VWDataSerializerValue(const VWDataSerializerContext& context, const TXString& text);

  const VWDataSerializerContext& GetContext() const { return context_; }
  const Uint8* GetData() const { return bytes_.data(); }
  Uint64 GetByteCount() const { return bytes_.size(); }
  const std::vector<Uint8>& GetBytes() const { return bytes_; }
  EKind GetKind() const { return kind_; }
  const TXString& GetName() const { return name_; }
  void SetName(const TXString& name) { name_ = name; }

  // The bytes read as text: UTF-16 after the mark up to the first 0 unit;
  // otherwise 8-bit text of the first n - 1 bytes up to the first 0 byte.
  // Never reads outside the value. A lone surrogate gives U+FFFD.
  TXString DecodeText() const;

 private:
  const VWDataSerializerContext& context_;
  std::vector<Uint8> bytes_;
  EKind kind_;
  TXString name_;
};

class VWDataSerializerGroup {
 public:
  // Appends after the last slot when given as an index.
  static constexpr Uint64 kAppendIndex = ~Uint64{0};

  // A group created without a name is named "Gr%X" after its identifier.
  VWDataSerializerGroup(const VWDataSerializerContext& context, Uint16 identifier,
                        const TXString& name = TXString());
  VWDataSerializerGroup(const VWDataSerializerGroup&) = delete;
  VWDataSerializerGroup& operator=(const VWDataSerializerGroup&) = delete;

  const VWDataSerializerContext& GetContext() const { return context_; }
  Uint16 GetID() const { return identifier_; }
  const TXString& GetName() const { return name_; }

  // The first child with the identifier (and the name, when one is given),
  // or nullptr.
  VWDataSerializerGroup* FindChildDataGroup(Uint16 identifier, const TXString& name = TXString());
  const VWDataSerializerGroup* FindChildDataGroup(Uint16 identifier,
                                                  const TXString& name = TXString()) const;
  // Appends a new child, also when one with the identifier exists already.
  VWDataSerializerGroup* CreateChildDataGroup(Uint16 identifier, const TXString& name = TXString());
  void ClearChildGroups();
  std::size_t GetChildCount() const { return children_.size(); }
  VWDataSerializerGroup* GetChildAt(std::size_t position) { return children_[position].get(); }
  const VWDataSerializerGroup* GetChildAt(std::size_t position) const {
    return children_[position].get();
  }

  // Puts `value` at `index`: kAppendIndex appends after the last slot, an
  // index past the last slot first grows the group with empty slots, a value
  // already there is replaced and freed. A name given is set on the value.
  void AddValue(std::unique_ptr<VWDataSerializerValue> value, Uint64 index,
                const TXString& name = TXString());
  // The value at `index` (with the name, when one is given) into `value`;
  // false for an index past the last slot, an empty slot or another name.
  bool GetValue(Uint64 index, const TXString& name, const VWDataSerializerValue*& value) const;
  // Slots, empty ones included.
  Uint64 GetValueSlotCount() const { return values_.size(); }
  // The value in a slot, nullptr for an empty slot.
  const VWDataSerializerValue* GetValueAt(Uint64 index) const;
  void ClearValues() { values_.clear(); }

  // Values and children gone, identifier and name kept.
  void Clear();

 private:
  const VWDataSerializerContext& context_;
  Uint16 identifier_;
  TXString name_;
  std::vector<std::unique_ptr<VWDataSerializerValue>> values_;
  std::vector<std::unique_ptr<VWDataSerializerGroup>> children_;
};

class VWDataSerializer {
 public:
  // The writer's view of the tree.
  class IWriteContext {
   public:
    virtual ~IWriteContext() = default;
    // Enters the current group's index-th child; false when there is none.
    virtual bool GroupBegin(Uint64 index) = 0;
    virtual void GroupEnd(Uint64 index) = 0;
    virtual Uint16 GroupGetID() = 0;
    // Enters the current group's index-th slot, an empty one too; false past the last.
    virtual bool ValueBegin(Uint64 index) = 0;
    virtual void ValueEnd(Uint64 index) = 0;
    // 0 for an empty slot; saturates at 0xFFFFFFFF.
    virtual Uint32 ValueGetByteCnt() = 0;
    virtual void ValueCopyInto(Uint8* destination, Uint32 byte_count) = 0;
  };

  // The reader's way of building the tree.
  class IReadContext {
   public:
    virtual ~IReadContext() = default;
    virtual void BeginGroup(Uint16 identifier, const TXString& name) = 0;
    virtual void EndGroup(Uint16 identifier, const TXString& name) = 0;
    // False stops the read and makes it fail.
    virtual bool AddValue(const VWDataSerializerContext& context, const Uint8* data,
                          Uint32 byte_count, Uint64 index, const TXString& name) = 0;
  };

  VWDataSerializer();
  VWDataSerializer(const VWDataSerializer&) = delete;
  VWDataSerializer& operator=(const VWDataSerializer&) = delete;
  virtual ~VWDataSerializer();

  VWDataSerializerContext& GetContext() { return context_; }
  VWDataSerializerGroup& GetRoot() { return *root_; }
  const VWDataSerializerGroup& GetRoot() const { return *root_; }

  // Clears the root and reads the root record from `length` bytes at `data`;
  // on failure the root is cleared again.
  bool ReadDataFromMemory(const Uint8* data, Uint64 length);
  // Reads one group record over `length` bytes, recursing into its children;
  // `depth` counts the records around it.
  bool ReadDataFromMemoryReq(IReadContext& context, const Uint8* data, Uint64 length,
                             int depth = 0);

  // The root record's length (a dry run of the writer).
  Uint64 GetDataBytesCount() const;
  // Writes the current group's record at `buffer` (only counts with nullptr)
  // and returns its length.
  static Uint64 SaveDataInMemoryReq(IWriteContext& context, Uint8* buffer);
  // Writes the root record at byte 84 of the node's block, which must hold
  // it. False, with nothing written, when the node's object type is not 76
  // or its block is missing or too small; `track` calls TrackTaggedNode first.
  bool SaveDataInObjectHandle(MCObjectHandle node, const TXString& name, bool track);

  VWDataSerializerGroup* FindChildDataGroup(Uint16 identifier, const TXString& name = TXString());
  VWDataSerializerGroup* CreateChildDataGroup(Uint16 identifier, const TXString& name = TXString());
  void ClearChildGroups();

 private:
  VWDataSerializerContext context_;
  std::unique_ptr<VWDataSerializerGroup> root_;
};

}  // namespace VWFC::Tools
