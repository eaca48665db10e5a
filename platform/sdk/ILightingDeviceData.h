// The host's Lighting Device data interface: the parameters of one Lighting
// Device as the lighting module of the host keeps them, apart from the
// plug-in object's own parameters. Obtained with GS_VWQueryInterface
// (IID_LightingDeviceData), bound to one object, released after use.
//
// Values written are staged until CommitLightingDevice, which answers whether
// the host accepted them. The two trailing integer arguments of the parameter
// read and write belong to the host; the module passes 0 and -2.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"

namespace VectorWorks::SpotlightInterfaces {

// {7D3E2A91-0C4B-4E8F-9A15-3B6C8D2E4F70}
inline constexpr VWIID IID_LightingDeviceData{0x7D3E2A91, 0x0C4B, 0x4E8F, 0x9A, 0x15,
                                              0x3B,       0x6C,   0x8D,   0x2E, 0x4F, 0x70};

class ILightingDeviceData : public IVWUnknown {
 public:
  // False when the object is no Lighting Device.
  virtual bool BindLightingDevice(MCObjectHandle object) = 0;
  virtual Sint32 CountLightingDeviceParams() = 0;
  virtual bool ReadLightingDeviceParamName(Sint32 index, TXString& name) = 0;
  virtual bool ReadLightingDeviceParam(const TXString& name, TXString& value, Sint32 mode, Sint32 unit) = 0;
  virtual bool WriteLightingDeviceParam(const TXString& name, const TXString& value, Sint32 mode, Sint32 unit) = 0;
  // True when the host accepted the staged values.
  virtual bool CommitLightingDevice() = 0;
};

}  // namespace VectorWorks::SpotlightInterfaces
