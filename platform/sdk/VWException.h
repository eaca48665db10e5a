// The host SDK's exception: thrown by the object wrappers when the host
// reports a failure that the wrapper's result cannot express.
#pragma once

#include <stdexcept>

namespace VWFC {

class VWException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace VWFC
