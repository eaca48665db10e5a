// The menu command that switches sync on for the active drawing. Made and destroyed only by the
// module's entry point (create and destroy actions); its event sink forwards
// the command to the sync engine on the host thread and adds nothing of its own.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"
#include "VWExtensionMenu.h"

namespace Extensions {

class CStartSync_EventSink : public VWFC::PluginSupport::VWMenu_EventSink {
 public:
  explicit CStartSync_EventSink(VectorWorks::IVWUnknown* parent);
  void DoInterface() override;

 protected:
  ~CStartSync_EventSink() override;
};

class CExtStartSyncCommand : public VWFC::PluginSupport::VWExtensionMenu {
 public:
  explicit CExtStartSyncCommand(VectorWorks::CallBackPtr cbp);
  ~CExtStartSyncCommand() override;

  // {7DB454E7-D801-4F2F-B5DD-C9298A84C6BA}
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
