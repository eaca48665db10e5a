// Tagged data nodes of the main interface: blocks of bytes that the host keeps
// attached to an object under a four-character tag and saves with the drawing.
#pragma once

#include "SDKTypes.h"
#include "TXString.h"

namespace VectorWorks {

class ISDKTaggedNodes {
 public:
  virtual ~ISDKTaggedNodes() = default;
  // -- tagged data nodes --
};

}  // namespace VectorWorks
