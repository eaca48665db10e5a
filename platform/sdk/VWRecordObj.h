// Host SDK wrappers over record formats and the records attached to objects.
#pragma once

#include "VWObject.h"

namespace VWFC::VWObjects {

class VWRecordFormatObj : public VWObject {
 public:
  explicit VWRecordFormatObj(MCObjectHandle format) : VWObject(format) {}
  // Creates a new record format of this name; GetThisObject() is null when
  // the host created none.
  explicit VWRecordFormatObj(const TXString& name);

  // The drawing's record format of this name, or null.
  static MCObjectHandle GetRecordFormat(const TXString& name);

  void SetFormatVisibility(bool visible);
  // -1 when the format has no such field.
  Sint32 GetParamIndex(const TXString& field) const;
  void AddParamString(const TXString& field, const TXString& default_value);
};

class VWRecordObj : public VWObject {
 public:
  explicit VWRecordObj(MCObjectHandle record) : VWObject(record) {}
  // Attaches a record of `format` to `object` (or takes the one attached).
  VWRecordObj(MCObjectHandle format, MCObjectHandle object);

  // The object's record whose format bears this name (compared without
  // regard to case), or null.
  static MCObjectHandle GetRecordObject(MCObjectHandle object, const TXString& format_name);

  TXString GetParamString(const TXString& field) const;
  void SetParamString(const TXString& field, const TXString& value);
};

}  // namespace VWFC::VWObjects
