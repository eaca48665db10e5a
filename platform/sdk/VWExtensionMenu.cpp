/*
 * Serves a menu command extension from static definitions. Title, category and help text are read
 * from the module's resource file through the host, while flags, versions and the help id come
 * straight from the menu definition. One menu event sink is created on first request and then
 * shared.
 */
#include "VWExtensionMenu.h"

#include "ISDK.h"
#include "PluginModule.h"

namespace VWFC::PluginSupport {

// Gives empty text when there is no host interface, the resource or key is null, or the look-up
// fails.
TXString GetResourceString(const SResourceString& text) {
  if (!gSDK || !text.resource || !text.key) return TXString();
  TXString found;
  if (!gSDK->ReadResourceString(TXString(DefaultPluginVWRIdentifier()), TXString(text.resource),
                                TXString(text.key), found)) {
    return TXString();
  }
  return found;
}

VWExtensionMenu::VWExtensionMenu(VectorWorks::CallBackPtr cbp, const SMenuDef& menu_def,
                                 const SMenuChunkDef* chunk_defs, Sint32 chunk_type)
    : cbp_(cbp), menu_def_(menu_def), chunk_defs_(chunk_defs), chunk_type_(chunk_type) {}

VWExtensionMenu::~VWExtensionMenu() {
  if (sink_) sink_->Release();
}

VectorWorks::Extension::IEventSink* VWExtensionMenu::QueryEventSink(
    const VectorWorks::TSinkIID& iid) {
  if (!(iid == VectorWorks::Extension::IID_MenuEventSink)) return nullptr;
  // The sink is made once; this first AddRef is the menu's own reference, which the destructor
  // releases.
  if (!sink_) {
    sink_ = CreateMenuEventSink(this);
    if (!sink_) return nullptr;
    sink_->AddRef();
    sink_->SetUniversalName(GetUniversalName());
  }
  // This reference is the caller's, so every successful query hands out one reference to release.
  sink_->AddRef();
  return sink_;
}

TXString VWExtensionMenu::GetTitle() { return GetResourceString(menu_def_.title); }
TXString VWExtensionMenu::GetCategory() { return GetResourceString(menu_def_.category); }
TXString VWExtensionMenu::GetHelpText() { return GetResourceString(menu_def_.help_text); }

void VWExtensionMenu::GetNeedsFlags(Uint32& flags1, Uint32& flags2) {
  flags1 = static_cast<Uint32>(menu_def_.needs_flags1);
  flags2 = static_cast<Uint32>(menu_def_.needs_flags2);
}

void VWExtensionMenu::GetVersionInfo(Sint32& version_created, Sint32& version_modified,
                                     Sint32& version_retired) {
  version_created = menu_def_.version_created;
  version_modified = menu_def_.version_modified;
  version_retired = menu_def_.version_retired;
}

TXString VWExtensionMenu::GetOverrideHelpID() {
  // A null help id gives empty text.
  return TXString(menu_def_.override_help_id ? menu_def_.override_help_id : "");
}

}  // namespace VWFC::PluginSupport
