// The simulated host's main interface: host services, tagged data nodes and
// drawing services joined into the one ISDK object the module reaches through
// gSDK. Each part keeps its own state; this class only joins them.
#pragma once

#include "ISDK.h"
#include "SimDrawingServices.h"
#include "SimHostServices.h"
#include "SimTaggedNodes.h"

namespace SimHost {

class SimSDK final : public VectorWorks::ISDK,
                     public SimHostServices,
                     public SimTaggedNodes,
                     public SimDrawingServices {
 public:
  SimSDK() = default;
  SimSDK(const SimSDK&) = delete;
  SimSDK& operator=(const SimSDK&) = delete;
  ~SimSDK() override = default;
};

}  // namespace SimHost
