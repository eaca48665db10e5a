// The simulated host's main interface: host services, tagged data nodes and
// drawing services joined into the one ISDK object the module reaches through
// gSDK. Each part keeps its own state; this class only joins them.
#pragma once

#include "ISDK.h"
#include "SimComponents.h"
#include "SimDrawingComponents.h"
#include "SimDrawingServices.h"
#include "SimHostServices.h"
#include "SimTaggedNodes.h"

namespace SimHost {

class SimSDK final : public VectorWorks::ISDK,
                     public SimHostServices,
                     public SimTaggedNodes,
                     public SimDrawingServices {
 public:
  SimSDK() : components_(*this, Calls()) {
    SimHostServices::RegisterComponents(components_);
    RegisterDrawingComponents(components_, Drawing());
  }
  SimSDK(const SimSDK&) = delete;
  SimSDK& operator=(const SimSDK&) = delete;
  ~SimSDK() override;

  // The component registry and the callback block handed to modules.
  SimComponents& Components() { return components_; }
  VectorWorks::CallBackPtr CallBack() { return components_.CallBack(); }

  // Points this process's own SDK globals (gSDK, gCBP) at this host, for code
  // linked into the test itself rather than loaded as a module. The
  // destructor clears them again when they still point here.
  void InstallInProcess();

 private:
  SimComponents components_;
};

}  // namespace SimHost
