/*
 * Defines the start-sync menu command. The host gets a CExtStartSyncCommand through the module
 * entry point and asks it for an event sink. The sink's DoInterface calls Start on the shared
 * engine.
 */
#include "ExtStartSyncCommand.h"

#include "SyncServiceProvider.h"

namespace Extensions {

// Static so the reference held by the base constructor stays valid for the life of the module; the
// texts are looked up under the class name.
static VWFC::PluginSupport::SMenuDef gMenuDef = {
    VWFC::PluginSupport::EMenuEnableFlags::None,
    VWFC::PluginSupport::EMenuEnableFlags::None,
    {"CExtStartSyncCommand", "Title"},
    {"CExtStartSyncCommand", "Category"},
    {"CExtStartSyncCommand", "HelpText"},
    26,
    0,
    0,
    "",
};

CStartSync_EventSink::CStartSync_EventSink(VectorWorks::IVWUnknown* parent)
    : VWFC::PluginSupport::VWMenu_EventSink(parent) {}

CStartSync_EventSink::~CStartSync_EventSink() = default;

// Start runs on the host thread, inside the menu event.
void CStartSync_EventSink::DoInterface() { LXSyncVW2026::GetSyncService().Start(); }

CExtStartSyncCommand::CExtStartSyncCommand(VectorWorks::CallBackPtr cbp)
    : VWFC::PluginSupport::VWExtensionMenu(cbp, gMenuDef, nullptr, 0) {}

CExtStartSyncCommand::~CExtStartSyncCommand() = default;

const VectorWorks::VWIID& CExtStartSyncCommand::_GetIID() {
  static constexpr VectorWorks::VWIID kIID{0x7DB454E7, 0xD801, 0x4F2F, 0xB5, 0xDD, 0xC9, 0x29, 0x8A, 0x84, 0xC6, 0xBA};
  return kIID;
}

const TXString& CExtStartSyncCommand::GetUniversalName() {
  // Rewritten on every call; returning the member keeps the referenced text alive.
  universal_name_ = "CExtStartSyncCommand";
  return universal_name_;
}

Sint32 CExtStartSyncCommand::GetVersion() { return 1; }

VWFC::PluginSupport::VWMenu_EventSink* CExtStartSyncCommand::CreateMenuEventSink(
    VectorWorks::IVWUnknown* parent) {
  return new CStartSync_EventSink(parent);  // reference-counted; freed by its last Release
}

}  // namespace Extensions
