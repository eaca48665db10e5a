/*
 * Function-local statics create the adapter and then the engine over it only once; the lambda
 * builds the environment with ModuleClientSettings as its client limits.
 */
#include "SyncServiceProvider.h"

#include "ModuleClientSettings.h"
#include "VW2026HostAdapter.h"

namespace LXSyncVW2026 {

LXSync::SyncService& GetSyncService() {
  static LXSync::IVWHost& host = LXSync::GetVW2026HostAdapter();
  static LXSync::SyncService service(host, [] {
    LXSync::SyncService::Environment environment;
    environment.client_settings = ModuleClientSettings();
    return environment;
  }());
  return service;
}

}  // namespace LXSyncVW2026
