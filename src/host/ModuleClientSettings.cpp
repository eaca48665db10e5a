#include "ModuleClientSettings.h"

namespace LXSyncVW2026 {

// The product's limits, as they are given.
LXSync::SyncClientSettings ModuleClientSettings() { return LXSync::SyncClientSettings(); }

}  // namespace LXSyncVW2026
