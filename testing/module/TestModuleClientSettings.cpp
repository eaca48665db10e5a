// The client limits of the module that tests load: the product's, except for
// discovery, which gets seconds where the product allows milliseconds. A test
// machine busy with other work can stall the stand-in's answer, or the
// connect probe's handshake, beyond the product's limits; the tests are about
// what the module does with an answer, not about how fast loopback is.
#include "ModuleClientSettings.h"

namespace LXSyncVW2026 {

LXSync::SyncClientSettings ModuleClientSettings() {
  LXSync::SyncClientSettings settings;
  settings.discovery_connect_timeout_ms = 2000;
  settings.discovery_total_timeout_ms = 5000;
  settings.probe_wait_ms = 1000;
  return settings;
}

}  // namespace LXSyncVW2026
