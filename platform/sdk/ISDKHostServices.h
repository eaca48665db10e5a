// Host services of the main interface: saved settings, the active document,
// tagged data nodes, dialogs, the message area.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"

namespace VectorWorks {

class ISDKHostServices {
 public:
  virtual ~ISDKHostServices() = default;
  // -- host services (settings, document, nodes, dialogs, messages) --
};

}  // namespace VectorWorks
