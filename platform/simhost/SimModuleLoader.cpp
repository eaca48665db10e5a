/*
 * Drives a loaded plug-in module through its four exported entry points. Load resolves them, and
 * CallMain passes every action to plugin_module_main with the module information and a callback
 * block. Create and Destroy pair each -4 with a -5 through the live_ map, which keeps the
 * identifier each object was made for. Start runs a session: register, create what was just
 * registered, sort the objects into menus and update supports, then Init. Stop releases those
 * objects, and Unload sends -5 for any object still tracked before deinit and dlclose. The
 * registry's delete handler routes the module's own requests for -5 into Destroy.
 */
#include "SimModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>

namespace SimHost {

using VectorWorks::IVWUnknown;
using VectorWorks::VWIID;
using VectorWorks::Extension::IExtensionMenu;
using VectorWorks::Extension::IObjUpdateSupport;

SimModuleLoader::SimModuleLoader(SimSDK& sdk) : sdk_(sdk), context_(sdk.Calls()) {
  // The handler captures this, so the destructor clears it once Unload is done.
  sdk_.Components().SetDeleteHandler([this](IVWUnknown* object) { OnDeleteNotified(object); });
}

SimModuleLoader::~SimModuleLoader() {
  // Unload runs while the delete handler is still set, so -5 requests raised by the releases in
  // Stop still reach OnDeleteNotified.
  Unload();
  sdk_.Components().SetDeleteHandler(nullptr);
}

bool SimModuleLoader::Load(const std::string& path, std::string* error) {
  // Closes any handle opened so far, so a failed Load leaves IsLoaded false.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    return false;
  };
  if (handle_) return fail("a module is already loaded");
  // RTLD_NOW resolves every undefined symbol at open time, so a module with unresolved symbols
  // fails here rather than on a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char* why = dlerror();
    return fail(why ? why : "dlopen failed");
  }
  main_ = reinterpret_cast<VectorWorks::PluginModuleMainFn>(dlsym(handle_, "plugin_module_main"));
  ver_ = reinterpret_cast<VectorWorks::PluginModuleVerFn>(dlsym(handle_, "plugin_module_ver"));
  deinit_ =
      reinterpret_cast<VectorWorks::PluginModuleDeinitFn>(dlsym(handle_, "plugin_module_deinit"));
  identifier_ = reinterpret_cast<VectorWorks::DefaultPluginVWRIdentifierFn>(
      dlsym(handle_, "DefaultPluginVWRIdentifier"));
  if (!main_ || !ver_ || !deinit_ || !identifier_) return fail("the module lacks an entry point");
  module_info_.path = path;
  // Later resource lookups also search the module's own directory for its .vwr folders.
  sdk_.Resources().AddSearchDirectory(std::filesystem::path(path).parent_path().string());
  return true;
}

void SimModuleLoader::Unload() {
  if (!handle_) return;
  Stop();
  while (!live_.empty()) Destroy(live_.begin()->first);
  deinit_();
  dlclose(handle_);
  handle_ = nullptr;
  main_ = nullptr;
  ver_ = nullptr;
  deinit_ = nullptr;
  identifier_ = nullptr;
}

// Gives 0 when no module is loaded.
Sint32 SimModuleLoader::ModuleVersion() const { return ver_ ? ver_() : 0; }

std::string SimModuleLoader::ResourceIdentifier() const {
  const char* name = identifier_ ? identifier_() : nullptr;
  return name ? name : "";
}

Sint32 SimModuleLoader::CallMain(Sint32 action, const VWIID& iid, IVWUnknown** out_interface) {
  return CallMain(action, iid, out_interface, sdk_.CallBack());
}

Sint32 SimModuleLoader::CallMain(Sint32 action, const VWIID& iid, IVWUnknown** out_interface,
                                 VectorWorks::CallBackPtr cbp) {
  if (!main_) return VectorWorks::kReplyNotHandled;
  return main_(action, &module_info_, iid, out_interface, cbp);
}

Sint32 SimModuleLoader::RegisterAll() {
  IVWUnknown* none = nullptr;
  return CallMain(VectorWorks::kActionRegister, VWIID(), &none);
}

Sint32 SimModuleLoader::Create(const VWIID& iid, IVWUnknown** out_interface) {
  IVWUnknown* made = nullptr;
  const Sint32 reply = CallMain(VectorWorks::kActionCreate, iid, &made);
  if (made) {
    // An object is tracked whenever the module hands one back, whatever the reply. The AddRef is
    // the reference the caller gets.
    live_[made] = iid;
    made->AddRef();
  }
  if (out_interface) *out_interface = made;
  return reply;
}

Sint32 SimModuleLoader::Destroy(IVWUnknown* object) {
  auto found = live_.find(object);
  if (found == live_.end()) return VectorWorks::kReplyNotHandled;
  const VWIID iid = found->second;
  // Erased before the -5 goes out, so a delete notification raised during that call finds nothing
  // and sends no second -5. A second Destroy of the same object returns kReplyNotHandled.
  live_.erase(found);
  IVWUnknown* held = object;
  // A local copy is passed because the module receives a writable pointer to it.
  return CallMain(VectorWorks::kActionDestroy, iid, &held);
}

void SimModuleLoader::OnDeleteNotified(IVWUnknown* object) {
  // Only objects this loader created get a -5; other objects are ignored.
  if (live_.count(object)) Destroy(object);
}

void SimModuleLoader::Init(IObjUpdateSupport* extension,
                           VectorWorks::Extension::IObjUpdateSupportContext* context) {
  if (extension) extension->Init(context);
}

void SimModuleLoader::Notify(IObjUpdateSupport* extension, SimUpdateContext* context, OSType code,
                             Sint64 datum) {
  if (!extension) return;
  if (context) context->SetCurrent(code, datum);
  extension->OnNotification(context);
}

bool SimModuleLoader::Execute(IExtensionMenu* menu) {
  if (!menu) return false;
  VectorWorks::Extension::IEventSink* sink =
      menu->QueryEventSink(VectorWorks::Extension::IID_MenuEventSink);
  if (!sink) return false;
  // The cast relies on the sink having been asked for with IID_MenuEventSink.
  auto* menu_sink = static_cast<VectorWorks::Extension::IMenuEventSink*>(sink);
  menu_sink->Execute();
  // Gives back the reference that QueryEventSink handed out.
  menu_sink->Release();
  return true;
}

bool SimModuleLoader::Start() {
  if (!handle_) return false;
  // Releases any previous session's extensions first, so calling Start twice keeps no extra
  // references.
  Stop();
  // Only registrations added by this RegisterAll are created. With 3 entries before and 5 after,
  // indices 3 and 4 are created.
  const std::size_t first = sdk_.Components().Registrations().size();
  RegisterAll();
  // Taken as a copy, so registrations added during Create do not change this loop.
  const auto registrations = sdk_.Components().Registrations();
  for (std::size_t i = first; i < registrations.size(); ++i) {
    const auto& registration = registrations[i];
    IVWUnknown* made = nullptr;
    if (Create(registration.iid, &made) != 0 || !made) continue;
    if (registration.group == VectorWorks::Extension::GROUPID_ExtensionMenu) {
      menus_.push_back(static_cast<IExtensionMenu*>(made));
    } else if (registration.group == VectorWorks::Extension::GROUPID_ObjUpdateSupport) {
      update_supports_.push_back(static_cast<IObjUpdateSupport*>(made));
    } else {
      // Objects of other groups are not kept; they are released at once.
      made->Release();
    }
  }
  // Init runs only after every extension has been created.
  for (IObjUpdateSupport* extension : update_supports_) Init(extension, &context_);
  return true;
}

void SimModuleLoader::Stop() {
  // The members are emptied before any Release, so while references go back the loader already
  // lists no extensions.
  auto menus = std::move(menus_);
  auto supports = std::move(update_supports_);
  menus_.clear();
  update_supports_.clear();
  for (IExtensionMenu* menu : menus) menu->Release();
  for (IObjUpdateSupport* extension : supports) extension->Release();
}

void SimModuleLoader::Notify(OSType code, Sint64 datum) {
  // Codes no extension subscribed to are dropped before any call is made.
  if (!context_.IsSubscribed(code)) return;
  for (IObjUpdateSupport* extension : update_supports_) Notify(extension, &context_, code, datum);
}

IExtensionMenu* SimModuleLoader::FindMenu(const std::string& universal_name) {
  for (IExtensionMenu* menu : menus_) {
    // Returns the first menu whose universal name matches; null lets ExecuteMenu report false.
    if (menu->GetUniversalName().GetStdString() == universal_name) return menu;
  }
  return nullptr;
}

bool SimModuleLoader::ExecuteMenu(const std::string& universal_name) {
  return Execute(FindMenu(universal_name));
}

}  // namespace SimHost
