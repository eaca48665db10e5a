#include "SimSDK.h"

#include "VCOM.h"

namespace SimHost {

SimSDK::~SimSDK() {
  if (gSDK == this) gSDK = nullptr;
  if (gCBP == CallBack()) gCBP = nullptr;
}

void SimSDK::InstallInProcess() {
  gSDK = this;
  gCBP = CallBack();
}

}  // namespace SimHost
