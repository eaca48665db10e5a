#include "DesktopStubRecords.h"

#include <strings.h>

namespace LXSync::Testing {

const char* DesktopRequestKindName(DesktopRequestKind kind) {
  switch (kind) {
    case DesktopRequestKind::Any: return "any";
    case DesktopRequestKind::Discovery: return "discovery";
    case DesktopRequestKind::Handshake: return "handshake";
    case DesktopRequestKind::Disconnect: return "disconnect";
    case DesktopRequestKind::FieldCatalog: return "field_catalog";
    case DesktopRequestKind::Inventory: return "inventory";
    case DesktopRequestKind::Observation: return "observation";
    case DesktopRequestKind::Commit: return "commit";
    case DesktopRequestKind::ApplyWait: return "apply_wait";
    case DesktopRequestKind::ApplyPull: return "apply_pull";
    case DesktopRequestKind::ApplyAck: return "apply_ack";
    case DesktopRequestKind::Unknown: return "unknown";
  }
  // Reached only for a value outside the enumerators, so a caller still gets a printable name.
  return "unknown";
}

// Returns the first match by POSIX strcasecmp; an absent header and an empty one both give an
// empty string, which HasHeader tells apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

Fault Fault::Status(int status, std::string body) {
  Fault fault;
  fault.action = Action::Respond;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::Body(std::string body, int status) { return Status(status, std::move(body)); }

Fault Fault::Truncated(std::size_t keep_bytes, std::string body) {
  Fault fault;
  fault.action = Action::Truncate;
  fault.keep_bytes = keep_bytes;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::CloseConnection() {
  Fault fault;
  fault.action = Action::Close;
  return fault;
}

// Keeps the default Answer action, so the show's normal answer goes out after the wait; Hold does
// the same after a release.
Fault Fault::Delay(std::chrono::milliseconds delay) { return Fault().WithDelay(delay); }

Fault Fault::Hold() { return Fault().Held(); }

Fault Fault::Times(int uses) const {
  Fault copy = *this;
  copy.times = uses;
  return copy;
}

Fault Fault::WithDelay(std::chrono::milliseconds wait) const {
  Fault copy = *this;
  copy.delay = wait;
  return copy;
}

Fault Fault::Held() const {
  Fault copy = *this;
  copy.hold = true;
  return copy;
}

}  // namespace LXSync::Testing
