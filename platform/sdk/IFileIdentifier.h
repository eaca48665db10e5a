// The host's file identifier: names one file. Obtained with
// GS_VWQueryInterface(IID_FileIdentifier), filled by the host (for example by
// ISDKHostServices::IdentifyActiveDocument) and released after use.
#pragma once

#include "TXString.h"
#include "VCOM.h"

namespace VectorWorks::Filing {

// {5B0E29C2-6D3A-4C8E-A1F4-2E7C90B1D356}
inline constexpr VWIID IID_FileIdentifier{0x5B0E29C2, 0x6D3A, 0x4C8E, 0xA1, 0xF4,
                                          0x2E,       0x7C,   0x90,   0xB1, 0xD3, 0x56};

class IFileIdentifier : public IVWUnknown {
 public:
  // The full path of the identified file; empty when the identifier names none.
  virtual TXString ReadIdentifierPath() = 0;
};

}  // namespace VectorWorks::Filing
