// The client limits of the module's engine. The function lives in a unit of
// its own, linked beside lxsync_host into the loadable module: the shipped
// module links the product's limits, the module that tests load links a unit
// with longer discovery limits, so that a busy test machine cannot miss them.
#pragma once

#include "SyncHttpClient.h"

namespace LXSyncVW2026 {

LXSync::SyncClientSettings ModuleClientSettings();

}  // namespace LXSyncVW2026
