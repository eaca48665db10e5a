// The module's entry points. Only these three (and the SDK's
// plugin_module_deinit) are visible outside the module.
#include "ExtResetSyncConfigurationCommand.h"
#include "ExtStartSyncCommand.h"
#include "ExtStopSyncCommand.h"
#include "ExtViewSyncLogCommand.h"
#include "IExtension.h"
#include "IObjUpdateSupport.h"
#include "PluginModule.h"
#include "SyncUpdateSupport.h"

namespace {

// Returned unchanged by plugin_module_ver.
constexpr Sint32 kModuleInterfaceVersion = 3000;

}  // namespace

// Each REGISTER_ call below gets the same action, iid, out_interface and reply. The reply starts
// at 0 and is returned as it stands after the last registration.
extern "C" __attribute__((visibility("default"))) Sint32 plugin_module_main(
    Sint32 action, void* module_info, const VectorWorks::VWIID& iid,
    VectorWorks::IVWUnknown** out_interface, VectorWorks::CallBackPtr cbp) {
  using VectorWorks::Extension::GROUPID_ExtensionMenu;
  using VectorWorks::Extension::GROUPID_ObjUpdateSupport;
  using VWFC::PluginSupport::REGISTER_Extension;
  using VWFC::PluginSupport::REGISTER_Interface;

  // This runs first on every action, before any extension object can be created with cbp.
  GS_InitializeVCOM(cbp);
  Sint32 reply = 0;
  REGISTER_Extension<Extensions::CExtStartSyncCommand>(GROUPID_ExtensionMenu, action, module_info,
                                                       iid, out_interface, cbp, reply);
  REGISTER_Extension<Extensions::CExtStopSyncCommand>(GROUPID_ExtensionMenu, action, module_info,
                                                      iid, out_interface, cbp, reply);
  REGISTER_Extension<Extensions::CExtResetSyncConfigurationCommand>(
      GROUPID_ExtensionMenu, action, module_info, iid, out_interface, cbp, reply);
  REGISTER_Extension<Extensions::CExtViewSyncLogCommand>(GROUPID_ExtensionMenu, action,
                                                         module_info, iid, out_interface, cbp,
                                                         reply);
  // Unlike the four menu commands, this interface is registered with an explicit interface id,
  // LXSyncVW2026::IID_SyncUpdateSupport.
  REGISTER_Interface<LXSyncVW2026::CSyncUpdateSupport>(
      GROUPID_ObjUpdateSupport, LXSyncVW2026::IID_SyncUpdateSupport, action, module_info, iid,
      out_interface, cbp, reply);
  return reply;
}

// Takes no action argument and always returns the same constant.
extern "C" __attribute__((visibility("default"))) Sint32 plugin_module_ver() {
  return kModuleInterfaceVersion;
}

// The returned pointer is a string literal, so it stays valid for the life of the module.
extern "C" __attribute__((visibility("default"))) const char* DefaultPluginVWRIdentifier() {
  return "Kestrune-Sync";
}
