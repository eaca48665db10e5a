// The module's entry points as the host calls them, the host's actions and
// replies, and the registration templates that answer the actions for one
// extension class each.
//
// The host loads the module and calls plugin_module_main with:
//   kActionRegister (-3): every extension registers its identifier in its group;
//   kActionCreate   (-4): the extension whose identifier is the requested one
//                         creates its object (with the callback block) and
//                         stores it in the out interface;
//   kActionDestroy  (-5): the extension whose identifier is the requested one
//                         deletes the object held in the out interface and
//                         clears it.
// A create request that no extension answers replies kReplyNotHandled (12)
// and leaves the out interface empty, whatever it held before; a destroy
// request that none answers replies 12 and leaves the out interface as it was.
#pragma once

#include "SDKTypes.h"
#include "VCOM.h"

namespace VectorWorks {

inline constexpr Sint32 kActionRegister = -3;
inline constexpr Sint32 kActionCreate = -4;
inline constexpr Sint32 kActionDestroy = -5;
inline constexpr Sint32 kReplyNotHandled = 12;

using PluginModuleMainFn = Sint32 (*)(Sint32 action, void* module_info, const VWIID& iid,
                                      IVWUnknown** out_interface, CallBackPtr cbp);
using PluginModuleVerFn = Sint32 (*)();
using PluginModuleDeinitFn = void (*)();
using DefaultPluginVWRIdentifierFn = const char* (*)();

}  // namespace VectorWorks

// Written by the module.
extern "C" Sint32 plugin_module_main(Sint32 action, void* module_info,
                                     const VectorWorks::VWIID& iid,
                                     VectorWorks::IVWUnknown** out_interface,
                                     VectorWorks::CallBackPtr cbp);
// The module's interface version, which GS_InitializeVCOM hands to the host.
extern "C" Sint32 plugin_module_ver();
// The name of the module's resource file, for the resource look-ups.
extern "C" const char* DefaultPluginVWRIdentifier();
// Part of the SDK: the host calls it before unloading the module.
extern "C" void plugin_module_deinit();

namespace VWFC::PluginSupport {

// The object a template created while answering the current request, so that
// the templates after it leave it in the out interface. GS_InitializeVCOM,
// which starts every request, clears it: what the out interface held before
// the request is never taken for an answer.
extern VectorWorks::IVWUnknown* gCreatedForRequest;

// Answers one host action for the extension class T bearing `iid_of_t`.
// T is built as T(CallBackPtr) and must derive from IVWUnknown.
template <class T>
void REGISTER_Interface(const VectorWorks::VWGroupID& group, const VectorWorks::VWIID& iid_of_t,
                        Sint32 action, void* module_info, const VectorWorks::VWIID& iid,
                        VectorWorks::IVWUnknown** out_interface, VectorWorks::CallBackPtr cbp,
                        Sint32& reply) {
  using namespace VectorWorks;
  switch (action) {
    case kActionRegister:
      GS_VWRegisterInterface(iid_of_t, group, module_info, true);
      break;
    case kActionCreate:
      if (!out_interface) {
        reply = kReplyNotHandled;
      } else if (iid == iid_of_t) {
        IVWUnknown* created = new T(cbp);  // owned by the host until the destroy action
        *out_interface = created;
        gCreatedForRequest = created;
        reply = 0;
      } else if (gCreatedForRequest == nullptr || *out_interface != gCreatedForRequest) {
        *out_interface = nullptr;
        reply = kReplyNotHandled;
      }
      break;
    case kActionDestroy:
      if (!out_interface) {
        reply = kReplyNotHandled;
      } else if (iid == iid_of_t && *out_interface != nullptr) {
        if (*out_interface == gCreatedForRequest) gCreatedForRequest = nullptr;
        delete static_cast<T*>(*out_interface);
        *out_interface = nullptr;
        reply = 0;
      } else if (*out_interface != nullptr) {
        reply = kReplyNotHandled;
      }
      break;
    default:
      break;
  }
}

// The same for an extension class whose identifier is T::_GetIID().
template <class T>
void REGISTER_Extension(const VectorWorks::VWGroupID& group, Sint32 action, void* module_info,
                        const VectorWorks::VWIID& iid, VectorWorks::IVWUnknown** out_interface,
                        VectorWorks::CallBackPtr cbp, Sint32& reply) {
  REGISTER_Interface<T>(group, T::_GetIID(), action, module_info, iid, out_interface, cbp, reply);
}

}  // namespace VWFC::PluginSupport
