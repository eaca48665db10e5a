/*
 * Implements the host side of the module interface for tests. It hands out the SDK, records module
 * registrations and answers interface queries from per-identifier factories. Each entry point
 * first counts itself through the shared SimCalls, which may throw an armed fault. Query faults
 * take priority over factories, and every object a factory makes is tied to live_ so LiveObjects
 * can show leaked references.
 */
#include "SimComponents.h"

#include "ISDK.h"

namespace SimHost {

using VectorWorks::VCOMError;
using VectorWorks::VWIID;

SimComponents::SimComponents(VectorWorks::ISDK& sdk, SimCalls& calls) : sdk_(sdk), calls_(calls) {
  // Points the callback block handed to modules back at this host.
  block_.host = this;
}

void SimComponents::Register(const VWIID& iid, Factory factory) {
  factories_[iid] = std::move(factory);
}

void SimComponents::FailQuery(const VWIID& iid, VCOMError error) {
  // A stored NoError means "succeed with nothing" (that is EmptyQuery), so a failure request with
  // NoError is turned into Failed.
  faults_[iid] = QueryFault{error == VectorWorks::kVCOMError_NoError
                                ? VectorWorks::kVCOMError_Failed
                                : error};
}

void SimComponents::EmptyQuery(const VWIID& iid) { faults_[iid] = QueryFault{}; }

void SimComponents::ClearQueryFaults() { faults_.clear(); }

VectorWorks::ISDK* SimComponents::GetSDK(Sint32 module_interface_version) {
  calls_.Enter("GetSDK");
  // The version is recorded even when SetGivesNoSDK makes the call return null.
  last_module_version_ = module_interface_version;
  return gives_no_sdk_ ? nullptr : &sdk_;
}

VCOMError SimComponents::RegisterInterface(const VWIID& iid, const VectorWorks::VWGroupID& group,
                                           void* module_info, bool immediate) {
  calls_.Enter("RegisterInterface");
  registrations_.push_back(Registration{iid, group, module_info, immediate});
  return VectorWorks::kVCOMError_NoError;
}

VCOMError SimComponents::QueryInterface(const VWIID& iid, VectorWorks::IVWUnknown** out) {
  // The out pointer is cleared before Enter can throw, so a caller never sees a stale value.
  if (out) *out = nullptr;
  calls_.Enter("QueryInterface");
  if (!out) return VectorWorks::kVCOMError_Failed;
  auto fault = faults_.find(iid);
  // With an EmptyQuery fault this returns NoError with *out still null.
  if (fault != faults_.end()) return fault->second.error;
  auto factory = factories_.find(iid);
  if (factory == factories_.end()) return VectorWorks::kVCOMError_NoInterface;
  VectorWorks::IVWUnknown* made = factory->second(live_);
  if (!made) return VectorWorks::kVCOMError_Failed;
  // This reference is the caller's to release. When it reaches zero, the object's SimComponent
  // destructor decrements live_.
  made->AddRef();
  *out = made;
  return VectorWorks::kVCOMError_NoError;
}

void SimComponents::NotifyDeleteInterface(VectorWorks::IVWUnknown* object) {
  calls_.Enter("NotifyDeleteInterface");
  if (delete_handler_) delete_handler_(object);
}

}  // namespace SimHost
