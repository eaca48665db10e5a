// The simulated host's side of the drawing services: an in-memory drawing.
#pragma once

#include "ISDKDrawingServices.h"

namespace SimHost {

class SimDrawingServices : public virtual VectorWorks::ISDKDrawingServices {
 public:
  ~SimDrawingServices() override = default;
};

}  // namespace SimHost
