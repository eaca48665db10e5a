// Drawing services of the main interface: object search, identity, geometry,
// hierarchy, creation and deletion, layers, classes and worksheets.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"

namespace VectorWorks {

class ISDKDrawingServices {
 public:
  virtual ~ISDKDrawingServices() = default;
  // -- drawing services (objects, layers, classes, worksheets) --
  // Type code of any host object, tagged data nodes included (76); 0 for none.
  virtual Sint16 ReadObjectType(MCObjectHandle object) = 0;
};

}  // namespace VectorWorks
