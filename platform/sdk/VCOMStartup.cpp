// Module start-up and shut-down of the component layer. Kept apart from the
// rest of the layer because it calls plugin_module_ver, which only a module
// defines.
#include "ISDK.h"
#include "PluginModule.h"
#include "VCOM.h"

bool GS_InitializeVCOM(VectorWorks::CallBackPtr cbp) {
  VWFC::PluginSupport::gCreatedForRequest = nullptr;
  gCBP = cbp;
  gSDK = nullptr;
  if (!cbp || !cbp->host) return false;
  gSDK = cbp->host->GetSDK(plugin_module_ver());
  return gSDK != nullptr;
}

extern "C" void plugin_module_deinit() {
  gSDK = nullptr;
  gCBP = nullptr;
}
