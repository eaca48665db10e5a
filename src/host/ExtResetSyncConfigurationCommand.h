// The menu command that forgets the active drawing's sync configuration. Made and destroyed only by the
// module's entry point (create and destroy actions); its event sink forwards
// the command to the sync engine on the host thread and adds nothing of its own.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"
#include "VCOM.h"
#include "VWExtensionMenu.h"

namespace Extensions {

class CResetSyncConfiguration_EventSink : public VWFC::PluginSupport::VWMenu_EventSink {
 public:
  explicit CResetSyncConfiguration_EventSink(VectorWorks::IVWUnknown* parent);
  void DoInterface() override;

 protected:
  ~CResetSyncConfiguration_EventSink() override;
};

class CExtResetSyncConfigurationCommand : public VWFC::PluginSupport::VWExtensionMenu {
 public:
  explicit CExtResetSyncConfigurationCommand(VectorWorks::CallBackPtr cbp);
  ~CExtResetSyncConfigurationCommand() override;

  // {D6E2D903-88A8-4E7E-9A8D-FC0B118B0CEA}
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
