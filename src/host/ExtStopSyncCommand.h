// The menu command that switches sync off for the active drawing. Made and destroyed only by the
// module's entry point (create and destroy actions); its event sink forwards
// the command to the sync engine on the host thread and adds nothing of its own.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"
#include "VWExtensionMenu.h"

namespace Extensions {

class CStopSync_EventSink : public VWFC::PluginSupport::VWMenu_EventSink {
 public:
  explicit CStopSync_EventSink(VectorWorks::IVWUnknown* parent);
  void DoInterface() override;

 protected:
  ~CStopSync_EventSink() override;
};

class CExtStopSyncCommand : public VWFC::PluginSupport::VWExtensionMenu {
 public:
  explicit CExtStopSyncCommand(VectorWorks::CallBackPtr cbp);
  ~CExtStopSyncCommand() override;

  // {3D2ED583-DFDF-437B-884E-363257A65D84}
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
