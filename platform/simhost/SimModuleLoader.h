// Loads a built plug-in module with dlopen and drives it as the host does:
//   Load            dlopen, look up the four exports, add the module's
//                   directory to the resource search path;
//   RegisterAll     -3: the module registers its extensions (recorded in
//                   SimComponents::Registrations);
//   Create          -4 for one identifier; the object then holds one host
//                   reference, which Release gives back; when the module's
//                   count reaches 0 the module asks for -5, which the loader
//                   sends;
//   Init / Notify   an update-support extension's Init with a context, and
//                   OnNotification with a code and datum;
//   Execute         a menu command through QueryEventSink and Execute;
//   Unload          releases what the loader still holds, calls
//                   plugin_module_deinit and dlcloses.
//
// Start() does the whole start-up of a host session: -3, then -4 for every
// registered extension, then Init of each update-support extension with the
// loader's own context. Notify(code, datum) then sends a notification to every
// update-support extension that subscribed to it, and ExecuteMenu(name) runs
// the menu command of that universal name. This is what a host program needs.
//
// The module is opened with RTLD_NODELETE: its statics (the engine) live until
// the process ends, as in the real host; a fresh module needs a fresh process.
// Host thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IExtension.h"
#include "IObjUpdateSupport.h"
#include "PluginModule.h"
#include "SimSDK.h"
#include "SimUpdateContext.h"

namespace SimHost {

class SimModuleLoader {
 public:
  explicit SimModuleLoader(SimSDK& sdk);
  SimModuleLoader(const SimModuleLoader&) = delete;
  SimModuleLoader& operator=(const SimModuleLoader&) = delete;
  ~SimModuleLoader();

  // False (with a reason in `error`) when the module cannot be opened or
  // lacks an export.
  bool Load(const std::string& path, std::string* error = nullptr);
  bool IsLoaded() const { return handle_ != nullptr; }
  void Unload();

  Sint32 ModuleVersion() const;
  std::string ResourceIdentifier() const;
  void* ModuleInfo() { return &module_info_; }

  // plugin_module_main with this host's callback block (or the given one).
  Sint32 CallMain(Sint32 action, const VectorWorks::VWIID& iid,
                  VectorWorks::IVWUnknown** out_interface);
  Sint32 CallMain(Sint32 action, const VectorWorks::VWIID& iid,
                  VectorWorks::IVWUnknown** out_interface, VectorWorks::CallBackPtr cbp);

  Sint32 RegisterAll();
  // -4; on reply 0 with an object, the object holds one reference of the
  // loader's caller and is tracked for its -5.
  Sint32 Create(const VectorWorks::VWIID& iid, VectorWorks::IVWUnknown** out_interface);
  // -5 for a tracked object, whatever its count.
  Sint32 Destroy(VectorWorks::IVWUnknown* object);
  std::size_t LiveModuleObjects() const { return live_.size(); }

  void Init(VectorWorks::Extension::IObjUpdateSupport* extension,
            VectorWorks::Extension::IObjUpdateSupportContext* context);
  // Sets the context's current notification and calls OnNotification; a
  // null context sends the call without one.
  void Notify(VectorWorks::Extension::IObjUpdateSupport* extension, SimUpdateContext* context,
              OSType code, Sint64 datum);
  // Runs a menu command: QueryEventSink, Execute, release of the sink. False
  // when the command gives no sink.
  bool Execute(VectorWorks::Extension::IExtensionMenu* menu);

  // -- a whole host session --
  // -3, -4 for every registration and Init of the update-support extensions.
  bool Start();
  // Releases every extension made by Start (the module then destroys them).
  void Stop();
  void Notify(OSType code, Sint64 datum = 0);
  bool ExecuteMenu(const std::string& universal_name);
  VectorWorks::Extension::IExtensionMenu* FindMenu(const std::string& universal_name);
  const std::vector<VectorWorks::Extension::IExtensionMenu*>& Menus() const { return menus_; }
  const std::vector<VectorWorks::Extension::IObjUpdateSupport*>& UpdateSupports() const {
    return update_supports_;
  }
  SimUpdateContext& Context() { return context_; }

 private:
  struct ModuleInformation {
    std::string path;
  };

  void OnDeleteNotified(VectorWorks::IVWUnknown* object);

  SimSDK& sdk_;
  void* handle_ = nullptr;
  ModuleInformation module_info_;
  VectorWorks::PluginModuleMainFn main_ = nullptr;
  VectorWorks::PluginModuleVerFn ver_ = nullptr;
  VectorWorks::PluginModuleDeinitFn deinit_ = nullptr;
  VectorWorks::DefaultPluginVWRIdentifierFn identifier_ = nullptr;
  std::map<VectorWorks::IVWUnknown*, VectorWorks::VWIID> live_;
  SimUpdateContext context_;
  std::vector<VectorWorks::Extension::IExtensionMenu*> menus_;
  std::vector<VectorWorks::Extension::IObjUpdateSupport*> update_supports_;
};

}  // namespace SimHost
