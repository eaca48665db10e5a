// The drawing data store as the host adapter uses it: a tree of numbered
// groups with indexed text values, kept in one tagged data node of an owner
// object (the document-level object, tag 'KSks').
//
// Each use builds a store, Loads, gets or sets values, Saves when it changed
// something, and discards the store; nothing is kept between uses. Load reads
// the whole node; a missing node, one of 84 bytes or fewer, one over 1 MiB
// (refused unread), or one that fails any check of the reader reads as empty
// (false) and is replaced at the next Save. Save removes every node with the
// tag and writes the whole tree into one new node, never one that Load would
// refuse for its size. Host thread only. Only exhaustion of memory throws.
#pragma once

#include "DataSerializer.h"
#include "SDKTypes.h"
#include "TXString.h"

namespace VWFC::Tools {

class VWDataSerializerSimple {
 public:
  // Group address: a child of the root and a child of that; 0xFFFF (-1) in
  // either means none. {1, -1} is group 1 directly under the root.
  struct GroupID {
    GroupID(Sint32 group, Sint32 sub_group = -1)  // NOLINT(google-explicit-constructor)
        : group_id(static_cast<Uint16>(group)), sub_group_id(static_cast<Uint16>(sub_group)) {}
    Uint16 group_id;
    Uint16 sub_group_id;
  };
  static constexpr Uint16 kNoGroup = 0xFFFF;

  // Keeps owner and tag; no host call.
  VWDataSerializerSimple(MCObjectHandle owner, OSType tag);
  VWDataSerializerSimple(const VWDataSerializerSimple&) = delete;
  VWDataSerializerSimple& operator=(const VWDataSerializerSimple&) = delete;
  // Frees the tree; the node in the drawing is not touched.
  virtual ~VWDataSerializerSimple();

  // Reads the node into the tree; true when its data was read.
  bool Load();
  bool IsLoaded() const { return loaded_; }

  // The text in slot `index` of the addressed group; `default_value` when the
  // group or the slot does not exist or the slot is empty.
  TXString GetValueTXString(const GroupID& group, Uint64 index,
                            const TXString& default_value) const;
  // Finds or creates the addressed group and stores the text in slot `index`
  // (VWDataSerializerGroup::kAppendIndex appends). Nothing for group -1.
  void SetValueTXString(const GroupID& group, Uint64 index, const TXString& value);
  // When loaded: every value and group below the root goes, the root's own
  // slots included. Otherwise nothing.
  void Clear();
  // Replaces every node with the tag by one new node holding the whole tree.
  // True when the new node was created and written; false, with the drawing
  // untouched, when the node would exceed what Load accepts (1 MiB); false,
  // with no node created, when an old node cannot be removed; false when the
  // host creates none, or creates one that cannot carry data (then that node
  // is removed again). `flag` has no effect.
  bool Save(bool flag);

  VWDataSerializer& GetSerializer() { return serializer_; }
  const VWDataSerializer& GetSerializer() const { return serializer_; }

 private:
  MCObjectHandle owner_;
  OSType tag_;
  VWDataSerializer serializer_;
  bool loaded_ = false;
};

}  // namespace VWFC::Tools
