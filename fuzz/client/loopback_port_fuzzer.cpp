// The loopback port of a base URL: present only within 1024 to 65535, and
// then the candidate list starts with it and holds every scanned port once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "SyncHttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto port = LXSync::LocalEndpointDiscovery::DesktopLoopbackPort(url);
  if (!port) return 0;
  if (*port < 1024 || *port > 65535) std::abort();
  LXSync::SyncClientSettings settings;
  settings.discovery_first_port = 51000;
  settings.discovery_end_port = 51004;
  const auto candidates = LXSync::LocalEndpointDiscovery::CandidateOrigins(url, settings);
  if (candidates.empty() || candidates.front().first != *port ||
      candidates.front().second != "http://127.0.0.1:" + std::to_string(*port)) {
    std::abort();
  }
  std::set<std::int32_t> seen;
  for (const auto& candidate : candidates) {
    if (!seen.insert(candidate.first).second) std::abort();
  }
  const bool stored_in_range = *port >= 51000 && *port < 51004;
  if (candidates.size() != (stored_in_range ? 4u : 5u)) std::abort();
  return 0;
}
