// The simulated host's side of the drawing services: an in-memory drawing.
#pragma once

#include "ISDKDrawingServices.h"
#include "SimHandle.h"

namespace SimHost {

class SimDrawingServices : public virtual VectorWorks::ISDKDrawingServices {
 public:
  ~SimDrawingServices() override = default;

  Sint16 ReadObjectType(MCObjectHandle object) override {
    return object ? FromHandle(object)->type : 0;
  }
};

}  // namespace SimHost
