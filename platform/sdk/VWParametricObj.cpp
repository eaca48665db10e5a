/*
 * Reads a plug-in object's parameters by index and by name through gSDK, and writes them by name;
 * the constructor rejects a null handle, so later calls make no check of their own.
 */
#include "VWParametricObj.h"

#include "ISDK.h"
#include "VWException.h"

namespace VWFC::VWObjects {

VWParametricObj::VWParametricObj(MCObjectHandle object) : VWObject(object) {
  if (!object) throw VWException("No plug-in object.");
}

Sint32 VWParametricObj::GetParamsCount() const { return gSDK->ReadParamCount(object_); }

TXString VWParametricObj::GetParamName(Sint32 index) const {
  TXString name;
  // A failed read throws instead of returning an empty name, so an empty result is a name the host
  // gave.
  if (!gSDK->ReadParamName(object_, index, name)) throw VWException("The parameter name could not be read.");
  return name;
}

TXString VWParametricObj::GetParamValue(const TXString& name) const {
  TXString value;
  if (!gSDK->ReadParamValue(object_, name, value)) throw VWException("The parameter value could not be read.");
  return value;
}

bool VWParametricObj::SetParamValue(const TXString& name, const TXString& value) {
  return gSDK->WriteParamValue(object_, name, value);
}

}  // namespace VWFC::VWObjects
