// The discovery acceptance check on arbitrary text. The first two bytes are
// the candidate port (big-endian), the rest the answer's body. An answer is
// accepted only with the status 200, and for one port at the most.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SyncHttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::int32_t port = (data[0] << 8) | data[1];
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  using LXSync::LocalEndpointDiscovery;

  for (const std::int32_t status : {0, 201, 204, 301, 404, 500}) {
    if (LocalEndpointDiscovery::IsDiscoveryAnswer({status, body}, port)) std::abort();
  }
  const LXSync::HttpResponse answer{200, body};
  if (LocalEndpointDiscovery::IsDiscoveryAnswer(answer, port) &&
      (LocalEndpointDiscovery::IsDiscoveryAnswer(answer, port + 1) ||
       LocalEndpointDiscovery::IsDiscoveryAnswer(answer, port - 1))) {
    std::abort();
  }
  return 0;
}
