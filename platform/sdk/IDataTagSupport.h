// The host's data-tag interface: data tags show object values in the drawing
// and are refreshed after the object changed. Reached through the accessor
// gDataTagSupport(), which queries the interface each time and hands back a
// holder that releases it.
#pragma once

#include "SDKTypes.h"
#include "VCOM.h"

namespace VectorWorks::Extension {

// {2B8F4C17-6E0A-4D93-B1C2-5A7E9F031D46}
inline constexpr VWIID IID_DataTagSupport{0x2B8F4C17, 0x6E0A, 0x4D93, 0xB1, 0xC2,
                                          0x5A,       0x7E,   0x9F,   0x03, 0x1D, 0x46};

class IDataTagSupport : public IVWUnknown {
 public:
  virtual bool RefreshObjectDataTags(MCObjectHandle object) = 0;
};

}  // namespace VectorWorks::Extension

// The data-tag interface of the running host, or an empty holder.
inline VectorWorks::VCOMPtr<VectorWorks::Extension::IDataTagSupport> gDataTagSupport() {
  VectorWorks::VCOMPtr<VectorWorks::Extension::IDataTagSupport> support;
  if (GS_VWQueryInterface(VectorWorks::Extension::IID_DataTagSupport, support.ReceiveUnknown()) !=
      VectorWorks::kVCOMError_NoError) {
    support.Reset();
  }
  return support;
}
