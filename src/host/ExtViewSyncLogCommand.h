// The menu command that shows the sync log of this host session. Made and destroyed only by the
// module's entry point (create and destroy actions); its event sink forwards
// the command to the sync engine on the host thread and adds nothing of its own.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"
#include "VWExtensionMenu.h"

namespace Extensions {

class CViewSyncLog_EventSink : public VWFC::PluginSupport::VWMenu_EventSink {
 public:
  explicit CViewSyncLog_EventSink(VectorWorks::IVWUnknown* parent);
  void DoInterface() override;

 protected:
  ~CViewSyncLog_EventSink() override;
};

class CExtViewSyncLogCommand : public VWFC::PluginSupport::VWExtensionMenu {
 public:
  explicit CExtViewSyncLogCommand(VectorWorks::CallBackPtr cbp);
  ~CExtViewSyncLogCommand() override;

  // {8C6AF73D-918C-4DC6-916D-7C9DA68C51A2}
  static const VectorWorks::VWIID& _GetIID();

  const TXString& GetUniversalName() override;
  Sint32 GetVersion() override;

 protected:
  VWFC::PluginSupport::VWMenu_EventSink* CreateMenuEventSink(
      VectorWorks::IVWUnknown* parent) override;

 private:
  TXString universal_name_;
};

}  // namespace Extensions
