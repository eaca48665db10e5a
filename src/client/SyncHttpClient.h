// The client of the desktop application's local sync service (protocol v2).
//
// Who calls it: the engine's worker thread (one client per run: handshake,
// acknowledgement resend, field catalog, inventory, observation, commit,
// wait, pull), each detached disconnect thread (`V2Disconnect`) and the host
// thread (`BuildV2AckPayload`). Calls on different instances, and const calls
// on one instance, may run at the same time.
//
// What it owns: nothing beyond its settings (time-outs, the discovery port
// range and the probe wait, fixed at construction; the defaults are the
// production values). Every request owns its libcurl handle, header list
// and response buffer for its own duration; nothing is retried and nothing
// survives a call. libcurl is initialised once per process.
//
// Failures: every failure is a `UserFacingSyncError` whose text is the user
// sentence. Only a 2xx status counts as success; any other status (1xx, 3xx,
// 4xx, 5xx, or none at all) gives `DescribeHttpFailure` for the request's
// kind and the answer is not read. Answers are read with the lookups of
// SyncJsonText.h: a missing or malformed member keeps its default.
//
// What it never does: follow a redirect, make a request with a URL or API
// key that `IsSendableConnection` refuses, keep an answer body larger than
// `kMaxAnswerBytes` (64 MiB), or call the host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SyncJsonText.h"
#include "SyncRecords.h"

namespace LXSync {

// The plug-in version sent in the handshake and in the user agent.
inline constexpr const char* kPluginVersion = "0.3.21";
inline constexpr const char* kSyncUserAgent = "Kestrune-Sync/0.3.21";

// The largest answer body a request keeps; one byte more ends the transfer
// as a failed request.
inline constexpr std::int64_t kMaxAnswerBytes = std::int64_t{64} * 1024 * 1024;

// A run's cancel flag, set by the host thread; an empty pointer counts as
// not set.
using SharedCancelFlag = std::shared_ptr<std::atomic<bool>>;

// Result of one HTTP exchange.
struct HttpResponse {
  std::int32_t status = 0;  // as the transport reports it; never negative
  std::string body;         // trimmed of leading and trailing white space
};

// Which v2 request failed; selects the failure sentence.
enum class SyncRequestKind : std::int32_t {
  Handshake = 0,     // "sessions/handshake/"
  Disconnect = 1,    // "sessions/disconnect/"
  FieldCatalog = 2,  // "fields/catalog/"
  Observation = 3,   // "observations/", "revision-adoptions/<id>/inventory/"
  Commit = 4,        // "candidates/commit/"
  ApplyWait = 5,     // "apply/wait/"
  ApplyPull = 6,     // "apply/pull/"
  ApplyAck = 7,      // "apply/ack/"
};

// A v2 request answered with a status other than 2xx; the text is the user
// sentence for the request's kind and that status.
class SyncHttpStatusError : public UserFacingSyncError {
 public:
  SyncHttpStatusError(const std::string& sentence, std::int32_t status)
      : UserFacingSyncError(sentence), status_(status) {}
  std::int32_t status() const { return status_; }

 private:
  std::int32_t status_;
};

// The user sentence for a failing status of a request of `kind`.
std::string DescribeHttpFailure(SyncRequestKind kind, std::uint32_t status);

// The sentence of the request of `kind` itself, for a failure that no other
// sentence names (a 4xx status, an answer over the size limit).
std::string DescribeRequestFailure(SyncRequestKind kind);

// An answer body over the size limit: the transfer was ended and nothing of
// the body is kept. The text is the transport's own sentence; a v2 request
// replaces it with its kind's (`DescribeRequestFailure`).
class SyncAnswerTooLargeError : public UserFacingSyncError {
 public:
  SyncAnswerTooLargeError() : UserFacingSyncError("Could not complete the network request.") {}
};

// The success rule of every v2 request: only a 2xx status is a delivered
// request. Any other (an interim 1xx, a redirect, which is not followed, 4xx,
// 5xx, or none at all) throws `DescribeHttpFailure(kind, status)` as a
// `SyncHttpStatusError` carrying the status.
void RequireDeliveredStatus(SyncRequestKind kind, std::int32_t status);

// True when the text holds a control byte (below 0x20, or DEL). An API key
// goes into a header line, where such a byte could end the line and smuggle
// in headers of its own, so no request is made with one.
bool HoldsControlByte(const std::string& text);

// True when requests can be made with this base URL and API key. Refused: a
// scheme other than http or https (either case); no host; "@" (user
// information: the library would send it as credentials, and the host behind
// it may be another one), "?" or "#" (every path joined behind it would
// become part of a query or a fragment, and the request would land
// elsewhere), a space or a control byte anywhere in the URL; a port that is
// given but is not a decimal number from 1 to 65535; a URL that libcurl
// itself refuses to make a request with, read as a request reads it (a host
// holding a byte no host name may hold, such as "*" or an encoded ":", an
// IPv6 address that is none, a name with no ASCII form); an API key holding
// a control byte, or a space or tab at either end (HTTP drops it from the
// header, so no service could match the key). No port at all means the
// scheme's own, and a path may follow the port. Every request checks its own
// URL and key the same way before anything is sent, and a pasted connection
// blob is accepted only when it passes, so that a connection that could never
// work is refused where the user pastes it. Safe on any thread; starts
// libcurl (once per process) if no request has yet.
bool IsSendableConnection(const std::string& base_url, const std::string& api_key);

// Throws "Could not prepare a network request." for a binding whose base URL
// and API key fail `IsSendableConnection`.
void RequireSendableBinding(const SyncBinding& binding);

// Time-outs, discovery port range and probe wait. The defaults are the
// production values; tests shorten them so that nothing waits for seconds.
struct SyncClientSettings {
  std::int32_t connect_timeout_ms = 1500;    // every v2 request
  std::int32_t total_timeout_ms = 10000;     // every v2 request
  std::int32_t discovery_connect_timeout_ms = 25;
  std::int32_t discovery_total_timeout_ms = 75;
  std::int32_t discovery_first_port = 51000;  // scanned range, first port
  std::int32_t discovery_end_port = 51512;    // scanned range, exclusive end
  std::int32_t probe_wait_ms = 2;             // connect probe readiness wait
  std::int64_t max_answer_bytes = kMaxAnswerBytes;  // every request's answer
};

// Finds the desktop application on the loopback interface. Holds no state
// and is never instantiated.
class LocalEndpointDiscovery {
 public:
  LocalEndpointDiscovery() = delete;

  // A (port, origin) pair; origin is "http://127.0.0.1:" + port.
  using Candidate = std::pair<std::int32_t, std::string>;

  // The port of a base URL of the exact form "http://127.0.0.1:<port>"
  // (white space around it and trailing slashes ignored), 1024 to 65535;
  // absent for every other text.
  static std::optional<std::int32_t> DesktopLoopbackPort(
      const std::string& base_url);

  // The stored port first, then the scanned range (within 1 to 65535) in
  // ascending order without the stored port; empty when the URL has no
  // loopback port.
  static std::vector<Candidate> CandidateOrigins(const std::string& base_url);
  static std::vector<Candidate> CandidateOrigins(
      const std::string& base_url, const SyncClientSettings& settings);

  // The time left of a connect probe's wait as whole milliseconds for the
  // readiness wait, rounded up so that the probe never waits less than its
  // due; 0 once the time is up.
  static int RemainingProbeWaitMs(std::chrono::steady_clock::duration left);

  // Accepts an answer of the discovery endpoint for a candidate port.
  static bool IsDiscoveryAnswer(const HttpResponse& response,
                                std::int32_t port);

  // The longest origin discovery can return: it asks only ports that a
  // request may be made to (1 to 65535), written without leading zeros.
  static constexpr std::string_view kLongestOrigin = "http://127.0.0.1:65535";

  // The longest base URL that a handshake can leave in a binding whose base
  // URL is `base_url`: a loopback one may be replaced by any origin that
  // discovery finds.
  static std::string LongestBaseUrlAfterDiscovery(const std::string& base_url);
};

class SyncHttpClient {
 public:
  SyncHttpClient() = default;
  explicit SyncHttpClient(const SyncClientSettings& settings)
      : settings_(settings) {}

  const SyncClientSettings& Settings() const { return settings_; }

  // ---- Transport ---------------------------------------------------------

  // One HTTP request through libcurl's easy interface. Returns any status
  // (4xx and 5xx included); throws `UserFacingSyncError` when the request
  // cannot be prepared or made, `SyncAnswerTooLargeError` when the answer
  // body exceeds `max_answer_bytes`. Time-outs in milliseconds. A request to
  // this computer (localhost and the names under it, 127.0.0.0/8, ::1, the
  // unspecified addresses, in any case and spelling libcurl accepts, a
  // trailing dot included) never goes through a proxy; other hosts keep
  // libcurl's own proxy handling.
  static HttpResponse PerformHttpRequest(const std::string& method, const std::string& url,
                                         const std::string& api_key, const std::string& body,
                                         std::int32_t connect_timeout_ms,
                                         std::int32_t total_timeout_ms,
                                         std::int64_t max_answer_bytes);
  // The same with an answer of at most `kMaxAnswerBytes`.
  static HttpResponse PerformHttpRequest(const std::string& method,
                                         const std::string& url,
                                         const std::string& api_key,
                                         const std::string& body,
                                         std::int32_t connect_timeout_ms,
                                         std::int32_t total_timeout_ms);
  // The same with 1500 ms to connect and 10000 ms in all.
  static HttpResponse PerformHttpRequest(const std::string& method,
                                         const std::string& url,
                                         const std::string& api_key,
                                         const std::string& body);

  // base_url + "/api/integrations/vectorworks/v2/shows/" + show id
  // (percent-encoded) + "/" + path. The base URL is used as it stands.
  static std::string BuildV2Url(const SyncBinding& binding,
                                const std::string& path);

  // ---- Discovery ---------------------------------------------------------

  // The origin of the first candidate that answers as the desktop
  // application; absent when none does, or when the cancel flag is set
  // (read before each candidate). Never throws for an unreachable port.
  static std::optional<std::string> DiscoverLocalBaseUrl(
      const std::string& base_url, const SharedCancelFlag& cancel_flag);
  static std::optional<std::string> DiscoverLocalBaseUrl(
      const std::string& base_url, const SharedCancelFlag& cancel_flag,
      const SyncClientSettings& settings);

  // ---- Session -----------------------------------------------------------

  // Discovers the desktop application for a loopback base URL (rewriting
  // `binding.base_url` to the found origin), then opens a session.
  V2HandshakeResult V2Handshake(SyncBinding& binding,
                                const SharedCancelFlag& cancel_flag) const;

  // Ends the session; sends nothing when a connection string is empty.
  void V2Disconnect(const SyncBinding& binding,
                    const std::string& reason) const;

  // ---- Observation -------------------------------------------------------

  void V2UpdateKnownFieldsCatalog(
      const SyncBinding& binding, const std::string& session_id,
      const std::vector<std::string>& field_names) const;

  void V2StageRevisionAdoptionInventory(
      const SyncBinding& binding, const std::string& session_id,
      const std::string& adoption_id, const std::string& snapshot_hash,
      const std::vector<FixturePayload>& fixtures) const;

  V2ObserveResult V2Observe(
      const SyncBinding& binding, const std::string& session_id,
      const std::string& sync_run_id, const std::string& trigger,
      const std::string& observation_type, const std::string& snapshot_hash,
      const std::vector<FixturePayload>& fixtures,
      const std::vector<std::string>& present_uids,
      const std::unordered_set<std::string>& locally_changed_uids) const;

  V2CommitResult V2CommitCandidates(const SyncBinding& binding,
                                    const std::string& session_id,
                                    const std::string& sync_run_id,
                                    const std::string& trigger) const;

  // ---- Apply -------------------------------------------------------------

  V2WaitApplyResult V2WaitApply(const SyncBinding& binding,
                                const std::string& session_id,
                                const std::string& sync_run_id,
                                const std::string& trigger,
                                std::int32_t wait_seconds) const;

  V2PullApplyResult V2PullApply(const SyncBinding& binding,
                                const std::string& session_id,
                                const std::string& sync_run_id,
                                const std::string& trigger) const;

  // Sends a stored acknowledgement payload; a non-empty `session_id`
  // replaces the payload's own "session_id" string first.
  V2AckResult SendV2Acknowledgement(const SyncBinding& binding,
                                    const std::string& payload,
                                    const std::string& session_id) const;

  // Builds the payload and sends it as built.
  V2AckResult V2AckApply(const SyncBinding& binding,
                         const std::string& session_id,
                         const std::string& sync_run_id,
                         const std::string& trigger,
                         const std::vector<V2ApplyInstruction>& instructions,
                         const ApplyResult& apply_result) const;

  // The acknowledgement payload for applied instructions (defined in
  // SyncApplyAcknowledgements.cpp). Never fails on its inputs' content.
  std::string BuildV2AckPayload(
      const SyncBinding& binding, const std::string& session_id,
      const std::string& sync_run_id, const std::string& trigger,
      const std::vector<V2ApplyInstruction>& instructions,
      const ApplyResult& apply_result) const;

 private:
  // POSTs `body` to the v2 `path`, throwing the kind's sentence unless the
  // status is 2xx; returns the answer body.
  std::string PostV2(const SyncBinding& binding, const std::string& path,
                     const std::string& body, SyncRequestKind kind) const;

  // POSTs with this client's time-outs and answer limit; an answer over the
  // limit throws the kind's sentence. Any status is returned.
  HttpResponse PerformV2Request(const std::string& url, const std::string& api_key,
                                const std::string& body, SyncRequestKind kind) const;

  SyncClientSettings settings_;
};

}  // namespace LXSync
