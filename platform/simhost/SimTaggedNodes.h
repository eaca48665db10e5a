// The simulated host's tagged data nodes.
#pragma once

#include "ISDKTaggedNodes.h"

namespace SimHost {

class SimTaggedNodes : public virtual VectorWorks::ISDKTaggedNodes {
 public:
  ~SimTaggedNodes() override = default;
};

}  // namespace SimHost
