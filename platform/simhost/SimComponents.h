// The simulated host's component layer: the registry of host interfaces that
// modules obtain with GS_VWQueryInterface, the record of what modules register
// (-3), and the callback block handed to modules.
//
// Parts of the simulated host register their interfaces here by identifier
// with a factory; every successful query makes a fresh object with one
// reference for the caller. Faults per identifier: a query that fails with an
// error, or one that succeeds and gives nothing.
//
// Host objects derive from SimComponent<I>, which counts live objects so that
// tests can tell that a module released every interface it obtained.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "SimCalls.h"
#include "VCOM.h"

namespace VectorWorks {
class ISDK;
}

namespace SimHost {

// Number of host component objects alive, shared by the objects and the registry.
using SimLiveCounter = std::shared_ptr<int>;

// Reference-counted host object that frees itself when the last reference is
// released, and counts itself while alive.
template <class Interface>
class SimComponent : public VectorWorks::VCOMImpl<Interface> {
 public:
  explicit SimComponent(SimLiveCounter live) : live_(std::move(live)) {
    if (live_) ++*live_;
  }

 protected:
  ~SimComponent() override {
    if (live_) --*live_;
  }

 private:
  SimLiveCounter live_;
};

class SimComponents final : public VectorWorks::IVCOMHost {
 public:
  using Factory = std::function<VectorWorks::IVWUnknown*(const SimLiveCounter& live)>;

  struct Registration {
    VectorWorks::VWIID iid;
    VectorWorks::VWGroupID group;
    void* module_info = nullptr;
    bool immediate = false;
  };

  SimComponents(VectorWorks::ISDK& sdk, SimCalls& calls);
  SimComponents(const SimComponents&) = delete;
  SimComponents& operator=(const SimComponents&) = delete;
  ~SimComponents() = default;

  // Host interfaces.
  void Register(const VectorWorks::VWIID& iid, Factory factory);
  void FailQuery(const VectorWorks::VWIID& iid, VectorWorks::VCOMError error);
  void EmptyQuery(const VectorWorks::VWIID& iid);
  void ClearQueryFaults();
  int LiveObjects() const { return *live_; }

  // What modules registered, in order; cleared on request (a new session).
  const std::vector<Registration>& Registrations() const { return registrations_; }
  void ClearRegistrations() { registrations_.clear(); }

  // Called when a module object's count returns to 0 (the module loader
  // destroys it through the module); without a handler nothing happens.
  void SetDeleteHandler(std::function<void(VectorWorks::IVWUnknown*)> handler) {
    delete_handler_ = std::move(handler);
  }
  // The interface version the last module handed over at start-up; 0 if none.
  Sint32 LastModuleVersion() const { return last_module_version_; }
  // Makes GetSDK give no main interface.
  void SetGivesNoSDK(bool gives_none) { gives_no_sdk_ = gives_none; }

  VectorWorks::CallBackPtr CallBack() { return &block_; }

  // IVCOMHost
  VectorWorks::ISDK* GetSDK(Sint32 module_interface_version) override;
  VectorWorks::VCOMError RegisterInterface(const VectorWorks::VWIID& iid,
                                           const VectorWorks::VWGroupID& group, void* module_info,
                                           bool immediate) override;
  VectorWorks::VCOMError QueryInterface(const VectorWorks::VWIID& iid,
                                        VectorWorks::IVWUnknown** out) override;
  void NotifyDeleteInterface(VectorWorks::IVWUnknown* object) override;

 private:
  struct QueryFault {
    VectorWorks::VCOMError error = VectorWorks::kVCOMError_NoError;  // 0: succeed with nothing
  };

  VectorWorks::ISDK& sdk_;
  SimCalls& calls_;
  VectorWorks::CallBackBlock block_;
  SimLiveCounter live_ = std::make_shared<int>(0);
  std::map<VectorWorks::VWIID, Factory> factories_;
  std::map<VectorWorks::VWIID, QueryFault> faults_;
  std::vector<Registration> registrations_;
  std::function<void(VectorWorks::IVWUnknown*)> delete_handler_;
  Sint32 last_module_version_ = 0;
  bool gives_no_sdk_ = false;
};

}  // namespace SimHost
