// The host's info bar: the place where the transient message is shown.
// Obtained with GS_VWQueryInterface(IID_InfoBar) and released after use.
#pragma once

#include "TXString.h"
#include "VCOM.h"

namespace VectorWorks::UI {

// {C41A7E05-93B2-4F60-8D1C-6A2F5E94B0C7}
inline constexpr VWIID IID_InfoBar{0xC41A7E05, 0x93B2, 0x4F60, 0x8D, 0x1C,
                                   0x6A,       0x2F,   0x5E,   0x94, 0xB0, 0xC7};

class IInfoBar : public IVWUnknown {
 public:
  // Shows `text` in the info bar; the empty text clears it.
  virtual void SetInfoBarText(const TXString& text, Sint32 kind) = 0;
};

}  // namespace VectorWorks::UI
