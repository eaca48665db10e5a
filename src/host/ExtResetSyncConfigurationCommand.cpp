/*
 * Defines the reset-configuration menu command. The host gets a CExtResetSyncConfigurationCommand
 * through the module entry point and asks it for an event sink. The sink's DoInterface hands the
 * command to the shared engine from GetSyncService.
 */
#include "ExtResetSyncConfigurationCommand.h"

#include "SyncServiceProvider.h"

namespace Extensions {

// Passed by reference to the base constructor; its static storage keeps it valid for as long as
// any command object exists.
static VWFC::PluginSupport::SMenuDef gMenuDef = {
    VWFC::PluginSupport::EMenuEnableFlags::None,
    VWFC::PluginSupport::EMenuEnableFlags::None,
    {"CExtResetSyncConfigurationCommand", "Title"},
    {"CExtResetSyncConfigurationCommand", "Category"},
    {"CExtResetSyncConfigurationCommand", "HelpText"},
    26,
    0,
    0,
    "",
};

CResetSyncConfiguration_EventSink::CResetSyncConfiguration_EventSink(VectorWorks::IVWUnknown* parent)
    : VWFC::PluginSupport::VWMenu_EventSink(parent) {}

CResetSyncConfiguration_EventSink::~CResetSyncConfiguration_EventSink() = default;

// GetSyncService builds the engine on first use, so whichever menu command runs first pays for its
// construction.
void CResetSyncConfiguration_EventSink::DoInterface() { LXSyncVW2026::GetSyncService().ResetConfiguration(); }

CExtResetSyncConfigurationCommand::CExtResetSyncConfigurationCommand(VectorWorks::CallBackPtr cbp)
    : VWFC::PluginSupport::VWExtensionMenu(cbp, gMenuDef, nullptr, 0) {}

CExtResetSyncConfigurationCommand::~CExtResetSyncConfigurationCommand() = default;

const VectorWorks::VWIID& CExtResetSyncConfigurationCommand::_GetIID() {
  static constexpr VectorWorks::VWIID kIID{0xD6E2D903, 0x88A8, 0x4E7E, 0x9A, 0x8D, 0xFC, 0x0B, 0x11, 0x8B, 0x0C, 0xEA};
  return kIID;
}

const TXString& CExtResetSyncConfigurationCommand::GetUniversalName() {
  // Assigned on every call and returned by reference; the member keeps the text alive after the
  // call returns.
  universal_name_ = "CExtResetSyncConfigurationCommand";
  return universal_name_;
}

Sint32 CExtResetSyncConfigurationCommand::GetVersion() { return 1; }

VWFC::PluginSupport::VWMenu_EventSink* CExtResetSyncConfigurationCommand::CreateMenuEventSink(
    VectorWorks::IVWUnknown* parent) {
  return new CResetSyncConfiguration_EventSink(parent);  // reference-counted; freed by its last Release
}

}  // namespace Extensions
