/*
 * Builds the data store's tree and turns it into bytes and back. A value keeps its bytes either
 * copied as given or encoded as marked UTF-16 text, which DecodeText turns back into text, falling
 * back to 8-bit text for unmarked bytes. Groups own indexed value slots and ordered children,
 * found by identifier and an optional name. Reading walks one record recursively and builds groups
 * through an IReadContext. Writing walks the tree through an IWriteContext twice, first with no
 * buffer to get the length and then to fill the bytes; SaveDataInObjectHandle uses that pair to
 * place the root record in a host node's block.
 */
#include "DataSerializer.h"

#include <algorithm>
#include <cstring>

#include "DataSerializerContexts.h"
#include "DataSerializerFormat.h"
#include "ISDK.h"

namespace VWFC::Tools {

namespace Format = DataSerializerFormat;

// -- context --

VWDataSerializerContext::~VWDataSerializerContext() = default;

// -- value --

VWDataSerializerValue::VWDataSerializerValue(const VWDataSerializerContext& context,
                                             const Uint8* data, std::size_t byte_count)
    : context_(context), bytes_(data, data + byte_count), kind_(EKind::kRaw) {}

VWDataSerializerValue::VWDataSerializerValue(const VWDataSerializerContext& context,
                                             const TXString& text)
    : context_(context), kind_(EKind::kText) {
  const std::u16string units = text.ToUTF16();
  // The layout puts the mark in bytes 0 and 1, unit i at byte 2 + 2i and the 0 unit right after
  // the last one.
  bytes_.resize(units.size() * 2 + Format::kTextOverhead);
  bytes_[0] = Format::kTextMark0;
  bytes_[1] = Format::kTextMark1;
  for (std::size_t i = 0; i < units.size(); ++i) {
    Format::WriteUint16(&bytes_[2 + 2 * i], static_cast<Uint16>(units[i]));
  }
  Format::WriteUint16(&bytes_[2 + 2 * units.size()], 0);
}

TXString VWDataSerializerValue::DecodeText() const {
  const std::size_t n = bytes_.size();
  if (n >= Format::kTextOverhead && bytes_[0] == Format::kTextMark0 &&
      bytes_[1] == Format::kTextMark1) {
    // The units after the mark, the last whole unit of the value (the
    // terminator's place) left out.
    const std::size_t unit_count = n / 2 - 2;
    std::u16string units;
    units.reserve(unit_count);
    for (std::size_t i = 0; i < unit_count; ++i) {
      const Uint16 unit = Format::ReadUint16(&bytes_[2 + 2 * i]);
      // A 0 unit inside the value ends the text early, so a value written from text with embedded
      // 0 units decodes shorter.
      if (unit == 0) break;
      units.push_back(static_cast<char16_t>(unit));
    }
    return TXString::FromUTF16(units);
  }
  if (n <= 1 || bytes_[0] == 0) return TXString();
  const auto first = bytes_.begin();
  // Only the first n - 1 bytes are searched, so the last byte is never part of the text: for the
  // bytes 'a' 'b' 'c' the result is "ab".
  const auto last = std::find(first, first + static_cast<std::ptrdiff_t>(n - 1), Uint8{0});
  return TXString::From8Bit(std::string_view(reinterpret_cast<const char*>(bytes_.data()),
                                             static_cast<std::size_t>(last - first)));
}

// -- group --

VWDataSerializerGroup::VWDataSerializerGroup(const VWDataSerializerContext& context,
                                             Uint16 identifier, const TXString& name)
    : context_(context),
      identifier_(identifier),
      name_(name.IsEmpty() ? TXString::Format("Gr%X", static_cast<unsigned>(identifier)) : name) {}

VWDataSerializerGroup* VWDataSerializerGroup::FindChildDataGroup(Uint16 identifier,
                                                                 const TXString& name) {
  for (const auto& child : children_) {
    // An empty `name` matches any child name, and children are searched in creation order, so the
    // first duplicate wins.
    if (child->identifier_ == identifier && (name.IsEmpty() || child->name_ == name)) {
      return child.get();
    }
  }
  return nullptr;
}

const VWDataSerializerGroup* VWDataSerializerGroup::FindChildDataGroup(Uint16 identifier,
                                                                       const TXString& name) const {
  // The non-const search only reads the children, so this overload reuses it instead of repeating
  // the loop.
  return const_cast<VWDataSerializerGroup*>(this)->FindChildDataGroup(identifier, name);
}

VWDataSerializerGroup* VWDataSerializerGroup::CreateChildDataGroup(Uint16 identifier,
                                                                   const TXString& name) {
  // The child refers to the parent's context, so the whole tree shares the context that
  // VWDataSerializer owns.
  children_.push_back(std::make_unique<VWDataSerializerGroup>(context_, identifier, name));
  return children_.back().get();
}

void VWDataSerializerGroup::ClearChildGroups() { children_.clear(); }

void VWDataSerializerGroup::AddValue(std::unique_ptr<VWDataSerializerValue> value, Uint64 index,
                                     const TXString& name) {
  // A null value can still be stored, and it leaves an empty slot.
  if (value && !name.IsEmpty()) value->SetName(name);
  // This check must come first: resizing for ~0 would wrap index + 1 to 0.
  if (index == kAppendIndex) {
    values_.push_back(std::move(value));
    return;
  }
  // Growing fills the gap with null slots: with 2 slots, index 5 gives 6 slots, and slots 2 to 4
  // are empty.
  if (index >= values_.size()) values_.resize(static_cast<std::size_t>(index) + 1);
  values_[static_cast<std::size_t>(index)] = std::move(value);
}

bool VWDataSerializerGroup::GetValue(Uint64 index, const TXString& name,
                                     const VWDataSerializerValue*& value) const {
  const VWDataSerializerValue* found = GetValueAt(index);
  if (found == nullptr) return false;
  if (!name.IsEmpty() && found->GetName() != name) return false;
  // `value` is left untouched on every false return.
  value = found;
  return true;
}

const VWDataSerializerValue* VWDataSerializerGroup::GetValueAt(Uint64 index) const {
  if (index >= values_.size()) return nullptr;
  return values_[static_cast<std::size_t>(index)].get();
}

void VWDataSerializerGroup::Clear() {
  values_.clear();
  children_.clear();
}

// -- tree --

VWDataSerializer::VWDataSerializer()
    : root_(std::make_unique<VWDataSerializerGroup>(context_, 0, "MainGroup")) {}

VWDataSerializer::~VWDataSerializer() = default;

bool VWDataSerializer::ReadDataFromMemory(const Uint8* data, Uint64 length) {
  root_->Clear();
  CReadFromMemoryContext reader(*root_);
  const bool ok = ReadDataFromMemoryReq(reader, data, length);
  // BeginGroup may already have built part of the tree before the failure, so the root is cleared
  // again.
  if (!ok) root_->Clear();
  return ok;
}

bool VWDataSerializer::ReadDataFromMemoryReq(IReadContext& context, const Uint8* data,
                                             Uint64 length, int depth) {
  // Invariant: pos <= length, so `length - pos` never wraps.
  if (depth >= Format::kMaxGroupDepth) return false;
  if (data == nullptr || length < Format::kMinRecordSize) return false;
  const Uint16 identifier = Format::ReadUint16(data);
  // The declared length covers the header, the values and all child records; bytes after it within
  // `length` are ignored.
  const Uint64 declared = Format::ReadUint32(data + Format::kIdSize);
  context.BeginGroup(identifier, TXString());

  Uint64 pos = Format::kRecordHeaderSize;
  // The value list is a run of 32-bit counts, each followed by that many bytes and ended by
  // kTerminator, so no value can have a byte count equal to kTerminator.
  for (Uint64 index = 0;; ++index) {
    if (length - pos < Format::kCountSize) return false;
    const Uint32 count = Format::ReadUint32(data + pos);
    pos += Format::kCountSize;
    if (count == Format::kTerminator) break;
    if (length - pos < count) return false;
    if (!context.AddValue(context_, data + pos, count, index, TXString())) return false;
    pos += count;
  }

  // The values must end within the declared length, and the child records must fill the rest of it
  // exactly.
  if (pos > declared) return false;
  Uint64 remaining = declared - pos;
  while (remaining > 0) {
    if (length - pos < Format::kRecordHeaderSize) return false;
    const Uint64 child_length = Format::ReadUint32(data + pos + Format::kIdSize);
    // The child's own length field is checked against the declared remainder and against the
    // buffer, so a child can neither overrun its parent nor overrun the data.
    if (child_length > remaining || child_length > length - pos) return false;
    if (!ReadDataFromMemoryReq(context, data + pos, child_length, depth + 1)) return false;
    pos += child_length;
    remaining -= child_length;
  }
  context.EndGroup(identifier, TXString());
  return true;
}

Uint64 VWDataSerializer::GetDataBytesCount() const {
  CWriteFromMemoryContext writer(*root_);
  return SaveDataInMemoryReq(writer, nullptr);
}

Uint64 VWDataSerializer::SaveDataInMemoryReq(IWriteContext& context, Uint8* buffer) {
  Uint64 pos = Format::kRecordHeaderSize;
  for (Uint64 index = 0; context.ValueBegin(index); ++index) {
    const Uint32 count = context.ValueGetByteCnt();
    // An empty slot is written as a count of 1 followed by kEmptySlotByte, so later values keep
    // their indexes; a reader sees a one-byte value there.
    if (count == 0) {
      if (buffer) {
        Format::WriteUint32(buffer + pos, 1);
        buffer[pos + Format::kCountSize] = Format::kEmptySlotByte;
      }
      pos += Format::kEmptySlotSize;
    } else {
      if (buffer) {
        Format::WriteUint32(buffer + pos, count);
        context.ValueCopyInto(buffer + pos + Format::kCountSize, count);
      }
      pos += Format::kCountSize + count;
    }
    context.ValueEnd(index);
  }
  if (buffer) Format::WriteUint32(buffer + pos, Format::kTerminator);
  pos += Format::kCountSize;

  for (Uint64 index = 0; context.GroupBegin(index); ++index) {
    // Child records follow the terminator back to back, each written at the current position.
    pos += SaveDataInMemoryReq(context, buffer ? buffer + pos : nullptr);
    context.GroupEnd(index);
  }

  if (buffer) {
    // The header is filled last, because the record's length is only known after its children are
    // written.
    Format::WriteUint16(buffer, context.GroupGetID());
    Format::WriteUint32(buffer + Format::kIdSize, static_cast<Uint32>(pos));
  }
  return pos;
}

bool VWDataSerializer::SaveDataInObjectHandle(MCObjectHandle node, const TXString& name,
                                              bool track) {
  if (node == nullptr || gSDK == nullptr) return false;
  if (gSDK->ReadObjectType(node) != Format::kDataNodeType) return false;
  const Uint64 length = GetDataBytesCount();
  // The length is written as 32 bits, so longer trees are refused here, before anything is
  // touched.
  if (length > Format::kMaxRecordLength) return false;
  const Uint64 size = gSDK->ReadTaggedNodeSize(node);
  // The size is compared with the header first, so the subtraction cannot wrap.
  if (size < Format::kNodeHeaderSize || size - Format::kNodeHeaderSize < length) return false;
  if (track) gSDK->TrackTaggedNode(node, name);
  Uint8* block = gSDK->ReadTaggedNodeData(node);
  if (block == nullptr) return false;
  CWriteFromMemoryContext writer(*root_);
  // The first pass counted with the same traversal, so the write stays within the size checked
  // above as long as the tree is not changed between the two passes.
  SaveDataInMemoryReq(writer, block + Format::kNodeHeaderSize);
  return true;
}

VWDataSerializerGroup* VWDataSerializer::FindChildDataGroup(Uint16 identifier,
                                                            const TXString& name) {
  return root_->FindChildDataGroup(identifier, name);
}

VWDataSerializerGroup* VWDataSerializer::CreateChildDataGroup(Uint16 identifier,
                                                              const TXString& name) {
  return root_->CreateChildDataGroup(identifier, name);
}

void VWDataSerializer::ClearChildGroups() { root_->ClearChildGroups(); }

}  // namespace VWFC::Tools
