// The simulated host's side of the host services: saved settings, documents,
// tagged nodes, dialogs driven by a script, message area and info bar.
#pragma once

#include "ISDKHostServices.h"

namespace SimHost {

class SimHostServices : public virtual VectorWorks::ISDKHostServices {
 public:
  ~SimHostServices() override = default;
};

}  // namespace SimHost
