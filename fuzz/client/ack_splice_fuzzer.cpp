// The session splice of a stored acknowledgement on arbitrary text: with an
// empty session id, or when the payload's own session member is missing or
// not a complete string, the payload is unchanged; otherwise only that
// string's bytes change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SyncApplyAcknowledgements.h"
#include "SyncJsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  if (LXSync::SpliceAcknowledgementSessionId(payload, "") != payload) std::abort();
  const std::string session = "new\"session";
  const std::string spliced = LXSync::SpliceAcknowledgementSessionId(payload, session);
  const std::size_t open = LXSync::FindJsonTopLevelMemberValue(payload, "session_id");
  if (open == std::string::npos || payload[open] != '"' ||
      LXSync::FindJsonStringEnd(payload, open) == std::string::npos) {
    if (spliced != payload) std::abort();
    return 0;
  }
  if (spliced.compare(0, open, payload, 0, open) != 0) std::abort();
  const auto read = LXSync::ExtractJsonStringField(spliced, "session_id");
  if (!read || *read != session) std::abort();
  return 0;
}
