// Discovery of the desktop application on the loopback interface: the stored
// port first, then the scanned range; a non-blocking connect probe keeps the
// scan of closed ports short.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "SyncHttpClient.h"

namespace LXSync {

namespace {

// Only a URL beginning with exactly this text counts as the desktop loopback address; any other
// yields no port and so no candidates.
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
constexpr const char* kDiscoveryPath =
    "/api/local-runtime/vectorworks-discovery/";

// Closes the descriptor on destruction unless it is negative; copying is deleted so the descriptor
// cannot be closed twice.
class ScopedSocket {
 public:
  explicit ScopedSocket(int fd) : fd_(fd) {}
  ~ScopedSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class ProbeOutcome {
  Ask,   // something accepts connections, or the probe could not be made
  Skip,  // nothing listens there: move on
};

// Waits for `fd` to become writable for at most `wait_ms`, retrying after a
// signal with the time that is left. True when it became writable.
bool WaitWritable(int fd, std::int32_t wait_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    pollfd entry{fd, POLLOUT, 0};
    // RemainingProbeWaitMs rounds up and clamps at zero, so once the deadline has passed poll
    // returns at once.
    const int ready = ::poll(&entry, 1,
                             LocalEndpointDiscovery::RemainingProbeWaitMs(
                                 deadline - Clock::now()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Writable alone does not mean connected; the caller reads SO_ERROR to learn the outcome.
    return (entry.revents & POLLOUT) != 0;
  }
}

// Failures before the connect is attempted return Ask, so a local resource problem never hides a
// port; from the connect on, anything short of a connection returns Skip.
ProbeOutcome ProbeLoopbackPort(std::int32_t port, std::int32_t wait_ms) {
  ScopedSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return ProbeOutcome::Ask;
  const int flags = ::fcntl(socket.get(), F_GETFL, 0);
  // Non-blocking, so connect returns EINPROGRESS at once and the wait is bounded by wait_ms.
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return ProbeOutcome::Ask;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
    return ProbeOutcome::Ask;
  }
  if (errno != EINPROGRESS) return ProbeOutcome::Skip;
  if (!WaitWritable(socket.get(), wait_ms)) return ProbeOutcome::Skip;
  int pending = 0;
  socklen_t length = sizeof pending;
  // A failed non-blocking connect also leaves the socket writable; a pending error of 0 means it
  // connected.
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
    return ProbeOutcome::Skip;
  }
  return pending == 0 ? ProbeOutcome::Ask : ProbeOutcome::Skip;
}

bool IsCancelled(const SharedCancelFlag& cancel_flag) {
  return cancel_flag && cancel_flag->load();
}

}  // namespace

std::optional<std::int32_t> LocalEndpointDiscovery::DesktopLoopbackPort(
    const std::string& base_url) {
  std::string url = Trim(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.compare(0, kLoopbackPrefix.size(), kLoopbackPrefix) != 0) {
    return std::nullopt;
  }
  const std::string_view rest =
      std::string_view(url).substr(kLoopbackPrefix.size());
  if (rest.empty()) return std::nullopt;
  // Rejects a sign or trailing text, which from_chars would accept or stop at.
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t port = 0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // A digit run too long for 32 bits, e.g. "99999999999", fails here as out of range.
  if (error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  if (port < 1024 || port > 65535) return std::nullopt;
  return port;
}

std::vector<LocalEndpointDiscovery::Candidate>
LocalEndpointDiscovery::CandidateOrigins(const std::string& base_url) {
  return CandidateOrigins(base_url, SyncClientSettings());
}

// The stored port comes first, then each port of the half-open settings range except it, so none
// repeats: stored 8123 with range 8120 to 8125 gives 8123, 8120, 8121, 8122, 8124.
std::vector<LocalEndpointDiscovery::Candidate>
LocalEndpointDiscovery::CandidateOrigins(const std::string& base_url,
                                         const SyncClientSettings& settings) {
  std::vector<Candidate> candidates;
  const std::optional<std::int32_t> stored = DesktopLoopbackPort(base_url);
  if (!stored) return candidates;
  const auto origin = [](std::int32_t port) {
    return std::string(kLoopbackPrefix) + std::to_string(port);
  };
  candidates.emplace_back(*stored, origin(*stored));
  // Only ports that exist: a probe of any other would reach a port it does
  // not name, and its origin could never be asked.
  const std::int32_t first = std::max<std::int32_t>(settings.discovery_first_port, 1);
  // The end is exclusive, so the 65536 cap still admits 65535; if first reaches end, only the
  // stored port remains.
  const std::int32_t end = std::min<std::int32_t>(settings.discovery_end_port, 65536);
  for (std::int32_t port = first; port < end; ++port) {
    if (port != *stored) candidates.emplace_back(port, origin(port));
  }
  return candidates;
}

int LocalEndpointDiscovery::RemainingProbeWaitMs(
    std::chrono::steady_clock::duration left) {
  // Never more than the probe wait, which is a 32-bit count of milliseconds.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Rounding up turns 0.3 ms left into 1 rather than 0; a negative remainder becomes 0.
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// Status, service name, both versions and the echoed port must all match; a service reporting a
// port other than the one asked is rejected.
bool LocalEndpointDiscovery::IsDiscoveryAnswer(const HttpResponse& response,
                                               std::int32_t port) {
  if (response.status != 200) return false;
  const std::optional<std::string> service =
      ExtractJsonStringField(response.body, "service");
  if (!service || *service != "kestrune-vectorworks-discovery") return false;
  const std::optional<std::int32_t> discovery_version =
      ExtractJsonIntField(response.body, "discovery_version");
  if (!discovery_version || *discovery_version != 1) return false;
  const std::optional<std::int32_t> protocol_version =
      ExtractJsonIntField(response.body, "sync_protocol_version");
  if (!protocol_version || *protocol_version != 2) return false;
  const std::optional<std::int32_t> answered_port =
      ExtractJsonIntField(response.body, "port");
  return answered_port && *answered_port == port;
}

// Returns kLongestOrigin for a desktop loopback URL shorter than it, otherwise base_url unchanged,
// so the result is never shorter than base_url.
std::string LocalEndpointDiscovery::LongestBaseUrlAfterDiscovery(const std::string& base_url) {
  if (DesktopLoopbackPort(base_url) && base_url.size() < kLongestOrigin.size()) {
    return std::string(kLongestOrigin);
  }
  return base_url;
}

std::optional<std::string> SyncHttpClient::DiscoverLocalBaseUrl(
    const std::string& base_url, const SharedCancelFlag& cancel_flag) {
  return DiscoverLocalBaseUrl(base_url, cancel_flag, SyncClientSettings());
}

// Tries candidates in order, checking cancellation before each; the stored port is asked without a
// probe, others only when the probe says Ask. Returns the first origin whose answer passes
// IsDiscoveryAnswer, or nothing on cancellation, a non-loopback URL or no valid answer.
std::optional<std::string> SyncHttpClient::DiscoverLocalBaseUrl(
    const std::string& base_url, const SharedCancelFlag& cancel_flag,
    const SyncClientSettings& settings) {
  const std::optional<std::int32_t> stored =
      LocalEndpointDiscovery::DesktopLoopbackPort(base_url);
  for (const auto& [port, origin] :
       LocalEndpointDiscovery::CandidateOrigins(base_url, settings)) {
    if (IsCancelled(cancel_flag)) return std::nullopt;
    // The optional compares unequal unless it holds this port, so only the stored candidate skips
    // the probe.
    if (port != stored &&
        ProbeLoopbackPort(port, settings.probe_wait_ms) == ProbeOutcome::Skip) {
      continue;
    }
    // Only UserFacingSyncError is caught; any other exception ends the search.
    try {
      const HttpResponse response =
          PerformHttpRequest("GET", origin + kDiscoveryPath, std::string(), std::string(),
                             settings.discovery_connect_timeout_ms,
                             settings.discovery_total_timeout_ms, settings.max_answer_bytes);
      if (LocalEndpointDiscovery::IsDiscoveryAnswer(response, port)) {
        return origin;
      }
    } catch (const UserFacingSyncError&) {
      // An unreachable or failing candidate: try the next one.
    }
  }
  return std::nullopt;
}

}  // namespace LXSync
