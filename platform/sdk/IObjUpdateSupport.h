// The host's update-support extension: an extension in the group
// GROUPID_ObjUpdateSupport receives Init once with a context, through which it
// subscribes to notification codes, and then OnNotification for each
// subscribed notification, from which it reads the code and its datum.
//
// The context belongs to the host and is valid during the call only. Every
// operation has a default that does nothing; extensions override what they use.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"

namespace VectorWorks::Extension {

// {6340A3C4-F7A7-4A42-9050-E4964F41E6F9}
inline constexpr VWGroupID GROUPID_ObjUpdateSupport{0x6340A3C4, 0xF7A7, 0x4A42, 0x90, 0x50,
                                                    0xE4,       0x96,   0x4F,   0x41, 0xE6, 0xF9};

class IObjUpdateSupportContext {
 public:
  // Subscribes to a four-character notification code; false when refused.
  virtual bool RegisterNotificationCode(OSType code) = 0;
  // The notification being delivered: its code and its datum.
  virtual void ReadCurrentNotification(OSType& code, Sint64& datum) = 0;

 protected:
  virtual ~IObjUpdateSupportContext() = default;
};

class IObjUpdateSupport : public IVWUnknown {
 public:
  virtual void Init(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnNotification(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnState(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnStateInternal(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnPredraw(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnWeilerOperation(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnRightClick(IObjUpdateSupportContext* /*context*/) {}
  virtual void OnResourceBrowserDoubleClickOnSymbol(IObjUpdateSupportContext* /*context*/) {}
  virtual bool WSCustomUnitsTranslate(const TXString& /*text*/, double& /*value*/) { return false; }
  virtual bool WSCustomUnitsTranslate(double /*value*/, TXString& /*text*/) { return false; }
  virtual bool WSCustomUnitsTranslateToData(const TXString& /*text*/, TXString& /*data*/) {
    return false;
  }
  virtual void OnUserDataNodeChangedByUndo(MCObjectHandle /*object*/, OSType /*tag*/) {}
  virtual void OnThemeChanged() {}
  virtual bool DispatchOpenCustomURL(const TXString& /*url*/) { return false; }
  virtual void OnDataTagGeometryRequest(IObjUpdateSupportContext* /*context*/) {}
};

}  // namespace VectorWorks::Extension
