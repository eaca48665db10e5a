/*
 * Keeps the module's callback block and the object created for the current request, and forwards
 * registration, queries and delete notices to the host reached through that block, giving an error
 * or false when there is no host.
 */
#include "VCOM.h"

#include "PluginModule.h"

using VectorWorks::VCOMError;

VectorWorks::CallBackPtr gCBP = nullptr;
VectorWorks::IVWUnknown* VWFC::PluginSupport::gCreatedForRequest = nullptr;

namespace {

VectorWorks::IVCOMHost* Host() { return gCBP ? gCBP->host : nullptr; }

}  // namespace

VCOMError GS_VWRegisterInterface(const VectorWorks::VWIID& iid,
                                 const VectorWorks::VWGroupID& group, void* module_info,
                                 bool immediate) {
  VectorWorks::IVCOMHost* host = Host();
  if (!host) return VectorWorks::kVCOMError_NotInitialized;
  return host->RegisterInterface(iid, group, module_info, immediate);
}

VCOMError GS_VWQueryInterface(const VectorWorks::VWIID& iid, VectorWorks::IVWUnknown** out) {
  if (!out) return VectorWorks::kVCOMError_Failed;
  *out = nullptr;
  VectorWorks::IVCOMHost* host = Host();
  if (!host) return VectorWorks::kVCOMError_NotInitialized;
  return host->QueryInterface(iid, out);
}

bool GS_VWNotifyDeleteInterface(VectorWorks::IVWUnknown* object) {
  VectorWorks::IVCOMHost* host = Host();
  // False here makes VCOMImmediateImpl::Release free the object itself.
  if (!host || !object) return false;
  host->NotifyDeleteInterface(object);
  return true;
}
