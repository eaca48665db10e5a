/*
 * Defines the stop-sync menu command. The host gets a CExtStopSyncCommand through the module entry
 * point and asks it for an event sink. The sink's DoInterface calls Stop on the shared engine.
 */
#include "ExtStopSyncCommand.h"

#include "SyncServiceProvider.h"

namespace Extensions {

// Static so the definition outlives every command object that received it in its base constructor.
static VWFC::PluginSupport::SMenuDef gMenuDef = {
    VWFC::PluginSupport::EMenuEnableFlags::None,
    VWFC::PluginSupport::EMenuEnableFlags::None,
    {"CExtStopSyncCommand", "Title"},
    {"CExtStopSyncCommand", "Category"},
    {"CExtStopSyncCommand", "HelpText"},
    26,
    0,
    0,
    "",
};

CStopSync_EventSink::CStopSync_EventSink(VectorWorks::IVWUnknown* parent)
    : VWFC::PluginSupport::VWMenu_EventSink(parent) {}

CStopSync_EventSink::~CStopSync_EventSink() = default;

// If Stop is the first command used, this call also creates the engine through GetSyncService.
void CStopSync_EventSink::DoInterface() { LXSyncVW2026::GetSyncService().Stop(); }

CExtStopSyncCommand::CExtStopSyncCommand(VectorWorks::CallBackPtr cbp)
    : VWFC::PluginSupport::VWExtensionMenu(cbp, gMenuDef, nullptr, 0) {}

CExtStopSyncCommand::~CExtStopSyncCommand() = default;

const VectorWorks::VWIID& CExtStopSyncCommand::_GetIID() {
  static constexpr VectorWorks::VWIID kIID{0x3D2ED583, 0xDFDF, 0x437B, 0x88, 0x4E, 0x36, 0x32, 0x57, 0xA6, 0x5D, 0x84};
  return kIID;
}

const TXString& CExtStopSyncCommand::GetUniversalName() {
  // Set before each return so the reference never points at an empty member.
  universal_name_ = "CExtStopSyncCommand";
  return universal_name_;
}

Sint32 CExtStopSyncCommand::GetVersion() { return 1; }

VWFC::PluginSupport::VWMenu_EventSink* CExtStopSyncCommand::CreateMenuEventSink(
    VectorWorks::IVWUnknown* parent) {
  return new CStopSync_EventSink(parent);  // reference-counted; freed by its last Release
}

}  // namespace Extensions
