// The host's main interface, reached through the global gSDK. It is made of
// the host services, the tagged data nodes and the drawing services; the host
// implements all three.
#pragma once

#include "ISDKDrawingServices.h"
#include "ISDKHostServices.h"
#include "ISDKTaggedNodes.h"

namespace VectorWorks {

class ISDK : public virtual ISDKHostServices,
             public virtual ISDKTaggedNodes,
             public virtual ISDKDrawingServices {
 public:
  ~ISDK() override = default;
};

}  // namespace VectorWorks

// Set by the SDK when the host starts the module; valid on the host thread.
extern VectorWorks::ISDK* gSDK;
