// Test support for the engine: access to its private state, and a harness
// with the in-memory host, an in-memory credential store, hand-driven clocks
// and a worker start that keeps each run's request instead of starting a
// thread (a test then parks the result it wants, or runs the body itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "FakeVWHost.h"
#include "InMemoryCredentialStore.h"
#include "SyncService.h"

namespace LXSync {

class SyncServiceTestPeer {
 public:
  using WorkerRequest = SyncService::WorkerRequest;
  using WorkerResult = SyncService::WorkerResult;

  explicit SyncServiceTestPeer(SyncService& service) : s(service) {}

  bool& local_changes_pending() { return s.local_changes_pending; }
  bool& baseline_ready() { return s.baseline_ready; }
  bool& adoption_active() { return s.adoption_active; }
  bool& has_pending_trigger() { return s.has_pending_trigger; }
  std::string& pending_trigger() { return s.pending_trigger; }
  std::int32_t& failure_count() { return s.failure_count; }
  std::int64_t& change_sequence() { return s.change_sequence; }
  std::int64_t& last_sync_epoch() { return s.last_sync_epoch; }
  std::int64_t& last_observation_epoch() { return s.last_observation_epoch; }
  std::int64_t& quiet_until_epoch() { return s.quiet_until_epoch; }
  std::int64_t& focus_pull_due_epoch() { return s.focus_pull_due_epoch; }
  std::int64_t& retry_after_epoch() { return s.retry_after_epoch; }
  std::string& last_failure_message() { return s.last_failure_message; }
  std::optional<SyncBinding>& disconnect_binding() { return s.disconnect_binding; }
  std::uint64_t& run_generation() { return s.run_generation; }
  std::optional<SyncService::PendingHostVerification>& pending_verification() {
    return s.pending_verification;
  }

  bool worker_running() {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    return s.worker_running;
  }
  bool has_finished_result() {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    return s.finished_result.has_value();
  }
  SharedCancelFlag cancel_flag() {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    return s.cancel_flag;
  }
  // Parks a result as a worker would at the end of its run.
  void Park(WorkerResult result) {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    s.finished_result = std::move(result);
    s.worker_running = false;
  }

  // Takes the parked result out of the slot without completing it.
  std::optional<WorkerResult> TakeFinished() {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    std::optional<WorkerResult> taken = std::move(s.finished_result);
    s.finished_result.reset();
    return taken;
  }

  // Forgets the run in flight without completing it.
  void ForgetRun() {
    std::lock_guard<std::mutex> lock(s.worker_mutex);
    s.finished_result.reset();
    s.worker_running = false;
  }

  void QueuePendingSync(const std::string& trigger) { s.QueuePendingSync(trigger); }
  void RecordSyncFailure(const std::string& message) { s.RecordSyncFailure(message); }
  void RememberDisconnectBinding(const SyncBinding& binding) {
    s.RememberDisconnectBinding(binding, s.host.GetActiveDocumentInstance());
  }
  std::optional<SyncBinding> BindingForDisconnect(const SyncBinding& binding) {
    return s.BindingForDisconnect(binding);
  }
  void ApplyWorkerResult(const WorkerResult& result, const ApplyResult* given = nullptr) {
    s.ApplyWorkerResult(result, given);
  }
  void CompleteWorkerIfReady() { s.CompleteWorkerIfReady(); }
  void CompleteHostVerification() { s.CompleteHostVerification(); }

 private:
  SyncService& s;
};

namespace testing_support {

inline constexpr std::int64_t kStartEpoch = 1'700'000'000;

// A connection to a show; `enabled` as given.
inline SyncBinding MakeBinding(bool enabled = true, std::string base_url = "http://sync.example:8080") {
  SyncBinding binding;
  binding.base_url = std::move(base_url);
  binding.show_id = "show-1";
  binding.api_key = "key-123";
  binding.enabled = enabled;
  return binding;
}

// Client settings for runs against the desktop stand-in: only the stored
// port is asked (no scan of the discovery range), and its answer may take
// long on a loaded test machine.
inline SyncClientSettings StandInClientSettings() {
  SyncClientSettings settings;
  settings.discovery_first_port = 0;
  settings.discovery_end_port = 0;
  settings.discovery_connect_timeout_ms = 2000;
  settings.discovery_total_timeout_ms = 5000;
  return settings;
}

inline FixturePayload MakeFixture(const std::string& uid, std::optional<std::int32_t> channel,
                                  StringMap fields = {}) {
  FixturePayload fixture;
  fixture.vectorworks_uid = uid;
  fixture.channel = channel;
  fixture.fields = std::move(fields);
  return fixture;
}

struct EngineHarness {
  struct Launch {
    SyncService::WorkerRequest request;
    std::function<void(SyncService::WorkerRequest)> run;
  };

  FakeVWHost host;
  InMemoryCredentialStore credentials;
  ScopedCredentialStoreOverride credential_override{credentials};
  std::int64_t now = kStartEpoch;
  SyncService::MonotonicTime monotonic = SyncService::MonotonicTime{} + std::chrono::hours(1);
  std::vector<Launch> launches;
  bool fail_worker_start = false;
  std::vector<std::function<void()>> detached;
  std::unique_ptr<SyncService> service;

  explicit EngineHarness(SyncClientSettings client_settings = {}) {
    SyncService::Environment environment;
    environment.wall_seconds = [this] { return now; };
    environment.monotonic_now = [this] { return monotonic; };
    environment.start_worker = [this](SyncService::WorkerRequest request,
                                      std::function<void(SyncService::WorkerRequest)> run) {
      if (fail_worker_start) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      launches.push_back({std::move(request), std::move(run)});
      return std::thread();
    };
    environment.start_detached = [this](std::function<void()> body) { detached.push_back(std::move(body)); };
    environment.client_settings = client_settings;
    service = std::make_unique<SyncService>(host, std::move(environment));
  }

  SyncServiceTestPeer peer() { return SyncServiceTestPeer(*service); }

  // Stores a binding for the active drawing as the store would.
  void StoreBinding(const SyncBinding& binding) { DocumentBindingStore(host).Save(binding); }
  SyncBinding LoadBinding() { return DocumentBindingStore(host).Load(); }

  const SyncService::WorkerRequest& LastRequest() const { return launches.back().request; }
  std::vector<std::string> LaunchedTriggers() const {
    std::vector<std::string> triggers;
    for (const Launch& launch : launches) triggers.push_back(launch.request.trigger);
    return triggers;
  }

  // A successful result for the last launched run, ready to be adjusted and
  // parked.
  SyncService::WorkerResult SuccessFor(const SyncService::WorkerRequest& request) const {
    SyncService::WorkerResult result;
    result.success = true;
    result.request = request;
    result.binding = request.binding;
    result.sync_run_id = request.sync_run_id;
    result.handshake.session_id = "session-1";
    return result;
  }

  std::vector<std::string> LogMessages() const {
    std::vector<std::string> messages;
    for (const auto& line : host.log_lines) messages.push_back(line.message);
    return messages;
  }

  // Runs every kept disconnect body now (they make real requests).
  void RunDetached() {
    auto bodies = std::move(detached);
    detached.clear();
    for (auto& body : bodies) body();
  }
};

}  // namespace testing_support
}  // namespace LXSync
