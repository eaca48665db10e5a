// Host SDK wrapper over a plug-in object's parameters. Reads throw
// VWFC::VWException when the host cannot give a value; writes report refusal
// in their result.
#pragma once

#include "VWObject.h"

namespace VWFC::VWObjects {

class VWParametricObj : public VWObject {
 public:
  explicit VWParametricObj(MCObjectHandle object);

  Sint32 GetParamsCount() const;
  TXString GetParamName(Sint32 index) const;
  TXString GetParamValue(const TXString& name) const;
  // False when the host refused the value.
  bool SetParamValue(const TXString& name, const TXString& value);
};

}  // namespace VWFC::VWObjects
