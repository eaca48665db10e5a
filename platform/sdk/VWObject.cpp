/*
 * Thin views over host objects that read type, name and layer visibility through gSDK; the layer
 * and symbol-definition constructors check the handle's type and throw VWException when it is the
 * wrong kind.
 */
#include "VWObject.h"

#include "ISDK.h"
#include "VWException.h"

namespace VWFC::VWObjects {

Sint16 VWObject::GetType() const { return GetType(object_); }

// A null handle gives type 0, so both type tests below return false for null without asking the
// host.
Sint16 VWObject::GetType(MCObjectHandle object) { return object ? gSDK->ReadObjectType(object) : 0; }

TXString VWObject::GetObjectName() const {
  TXString name;
  // A null handle and a failed read give the same empty name, never an exception.
  if (!object_ || !gSDK->ReadObjectName(object_, name)) return TXString();
  return name;
}

VWLayerObj::VWLayerObj(MCObjectHandle layer) : VWObject(layer) {
  if (!IsLayerObject(layer)) throw VWException("The object is not a layer.");
}

bool VWLayerObj::IsLayerObject(MCObjectHandle object) { return GetType(object) == ObjectTypes::kLayer; }

Sint16 VWLayerObj::GetVisibility() const { return gSDK->ReadLayerVisibility(object_); }

VWSymbolDefObj::VWSymbolDefObj(MCObjectHandle definition) : VWObject(definition) {
  if (!IsSymbolDefObject(definition)) throw VWException("The object is not a symbol definition.");
}

bool VWSymbolDefObj::IsSymbolDefObject(MCObjectHandle object) {
  return GetType(object) == ObjectTypes::kSymbolDefinition;
}

}  // namespace VWFC::VWObjects
