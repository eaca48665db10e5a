// The handshake answer on arbitrary text: an inventory is required only for
// an active adoption, and an active adoption has its id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SyncV2Messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LXSync::V2HandshakeResult result = LXSync::ReadV2HandshakeAnswer(text);
  if (result.inventory_required && !result.adoption_active) std::abort();
  if (result.adoption_active == result.adoption_id.empty()) std::abort();
  return 0;
}
