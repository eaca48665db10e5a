// The context the simulated host hands to update-support extensions: it
// records the codes an extension subscribes to in Init and delivers the code
// and datum of the notification being sent. Calls are counted in the host's
// SimCalls under "RegisterNotificationCode" and "ReadCurrentNotification"
// and throw when armed there.
#pragma once

#include <vector>

#include "IObjUpdateSupport.h"
#include "SimCalls.h"

namespace SimHost {

class SimUpdateContext final : public VectorWorks::Extension::IObjUpdateSupportContext {
 public:
  explicit SimUpdateContext(SimCalls& calls) : calls_(calls) {}
  ~SimUpdateContext() override = default;

  bool RegisterNotificationCode(OSType code) override;
  void ReadCurrentNotification(OSType& code, Sint64& datum) override;

  void SetCurrent(OSType code, Sint64 datum) {
    code_ = code;
    datum_ = datum;
  }
  const std::vector<OSType>& RegisteredCodes() const { return registered_; }
  bool IsSubscribed(OSType code) const;

 private:
  SimCalls& calls_;
  std::vector<OSType> registered_;
  OSType code_ = 0;
  Sint64 datum_ = 0;
};

}  // namespace SimHost
