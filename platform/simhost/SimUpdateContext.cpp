/*
 * Records the subscribed codes in registration order, keeping duplicates, and reports the code and
 * datum last given to SetCurrent, both zero before the first call.
 */
#include "SimUpdateContext.h"

#include <algorithm>

namespace SimHost {

bool SimUpdateContext::RegisterNotificationCode(OSType code) {
  calls_.Enter("RegisterNotificationCode");
  registered_.push_back(code);
  return true;
}

void SimUpdateContext::ReadCurrentNotification(OSType& code, Sint64& datum) {
  calls_.Enter("ReadCurrentNotification");
  code = code_;
  datum = datum_;
}

bool SimUpdateContext::IsSubscribed(OSType code) const {
  return std::find(registered_.begin(), registered_.end(), code) != registered_.end();
}

}  // namespace SimHost
