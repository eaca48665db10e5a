// The one place where the sync engine is created. The first call fetches the
// host adapter and builds the engine over it with the module's client limits
// (ModuleClientSettings; no thread, no host call); later calls return the
// same engine, which lives until the process ends and is destroyed before the
// adapter. Thread-safe one-time initialisation; if
// building the engine throws, none exists and the next call tries again.
//
// Callers: the menu commands' event sinks and the update-support extension,
// on the host thread.
#pragma once

#include "SyncService.h"

namespace LXSyncVW2026 {

LXSync::SyncService& GetSyncService();

}  // namespace LXSyncVW2026
