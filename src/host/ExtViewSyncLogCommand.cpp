/*
 * Defines the view-log menu command. The host gets a CExtViewSyncLogCommand through the module
 * entry point and asks it for an event sink. The sink's DoInterface calls ShowLog on the shared
 * engine.
 */
#include "ExtViewSyncLogCommand.h"

#include "SyncServiceProvider.h"

namespace Extensions {

// Static storage, because the base constructor receives it by reference and the command may live
// as long as the module.
static VWFC::PluginSupport::SMenuDef gMenuDef = {
    VWFC::PluginSupport::EMenuEnableFlags::None,
    VWFC::PluginSupport::EMenuEnableFlags::None,
    {"CExtViewSyncLogCommand", "Title"},
    {"CExtViewSyncLogCommand", "Category"},
    {"CExtViewSyncLogCommand", "HelpText"},
    26,
    0,
    0,
    "",
};

CViewSyncLog_EventSink::CViewSyncLog_EventSink(VectorWorks::IVWUnknown* parent)
    : VWFC::PluginSupport::VWMenu_EventSink(parent) {}

CViewSyncLog_EventSink::~CViewSyncLog_EventSink() = default;

// This runs inside the menu event on the host thread; ShowLog is reached through the same engine
// the other commands use.
void CViewSyncLog_EventSink::DoInterface() { LXSyncVW2026::GetSyncService().ShowLog(); }

CExtViewSyncLogCommand::CExtViewSyncLogCommand(VectorWorks::CallBackPtr cbp)
    : VWFC::PluginSupport::VWExtensionMenu(cbp, gMenuDef, nullptr, 0) {}

CExtViewSyncLogCommand::~CExtViewSyncLogCommand() = default;

const VectorWorks::VWIID& CExtViewSyncLogCommand::_GetIID() {
  static constexpr VectorWorks::VWIID kIID{0x8C6AF73D, 0x918C, 0x4DC6, 0x91, 0x6D, 0x7C, 0x9D, 0xA6, 0x8C, 0x51, 0xA2};
  return kIID;
}

const TXString& CExtViewSyncLogCommand::GetUniversalName() {
  // Assigned on every call; the returned reference stays valid while the command object lives.
  universal_name_ = "CExtViewSyncLogCommand";
  return universal_name_;
}

Sint32 CExtViewSyncLogCommand::GetVersion() { return 1; }

VWFC::PluginSupport::VWMenu_EventSink* CExtViewSyncLogCommand::CreateMenuEventSink(
    VectorWorks::IVWUnknown* parent) {
  return new CViewSyncLog_EventSink(parent);  // reference-counted; freed by its last Release
}

}  // namespace Extensions
