// Host SDK object wrappers: a generic object view, layers and symbol
// definitions. A wrapper holds a handle it does not own; it is a view for the
// duration of one host-thread call and never outlives the object.
#pragma once

#include "SDKDrawingTypes.h"
#include "SDKTypes.h"
#include "TXString.h"

namespace VWFC::VWObjects {

class VWObject {
 public:
  explicit VWObject(MCObjectHandle object) : object_(object) {}
  virtual ~VWObject() = default;

  MCObjectHandle GetThisObject() const { return object_; }
  operator MCObjectHandle() const { return object_; }  // NOLINT(google-explicit-constructor)

  Sint16 GetType() const;
  static Sint16 GetType(MCObjectHandle object);
  // The object's name; empty when it has none or the host cannot read it.
  TXString GetObjectName() const;

 protected:
  MCObjectHandle object_;
};

class VWLayerObj : public VWObject {
 public:
  explicit VWLayerObj(MCObjectHandle layer);
  static bool IsLayerObject(MCObjectHandle object);
  // 0 visible, -1 hidden, 2 grayed.
  Sint16 GetVisibility() const;
};

class VWSymbolDefObj : public VWObject {
 public:
  explicit VWSymbolDefObj(MCObjectHandle definition);
  static bool IsSymbolDefObject(MCObjectHandle object);
};

}  // namespace VWFC::VWObjects
