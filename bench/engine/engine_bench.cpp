// The engine's host-thread costs, measured against the in-memory host:
//   - an idle Tick (enabled drawing, N stored fixture states, a run in
//     flight so nothing is due) must not grow with N, and must read neither
//     the credential store nor the fixture-states text;
//   - an idle "apply_wait" completion writes nothing;
//   - building an observing run's request for 2,000 devices of 40 fields,
//     next to the host's own extraction of those devices;
//   - a poll run that finds nothing to apply must cost the host thread about
//     the same with 10 and with 10,000 stored fixture states.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "DesktopStub.h"
#include "EngineTestSupport.h"

namespace LXSync {
namespace {

using namespace testing_support;

std::vector<FixturePayload> MakeDevices(int count, int fields) {
  std::vector<FixturePayload> devices;
  devices.reserve(count);
  for (int i = 0; i < count; ++i) {
    FixturePayload device;
    device.vectorworks_uid = "{UUID-" + std::to_string(100000 + i) + "}";
    device.channel = i + 1;
    device.absolute_address = 1 + i * 12;
    for (int f = 0; f < fields; ++f) {
      device.fields["Field " + std::to_string(f)] = "value " + std::to_string(i * 31 + f);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

// An enabled drawing whose stored states match `devices`; `extra_fields`
// more stored fields per state make the stored text larger.
void StoreSynced(EngineHarness& h, const std::vector<FixturePayload>& devices, int extra_fields = 0) {
  SyncBinding binding = MakeBinding(true);
  binding.fixture_states = SyncService::BuildFixtureStatesByUid(devices, h.now);
  for (auto& [uid, state] : binding.fixture_states.Mutable()) {
    (void)uid;
    for (int f = 0; f < extra_fields; ++f) state.fields["Field " + std::to_string(f)] = "stored";
  }
  h.StoreBinding(binding);
  h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now);
}

void BM_IdleTick(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  EngineHarness h;
  StoreSynced(h, MakeDevices(devices, 2), 38);
  auto peer = h.peer();
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = h.now - 5;
  h.service->RunOnce("manual");  // in flight: nothing is due
  h.service->Tick();
  h.credentials.read_count = 0;
  h.host.ClearCalls();
  std::size_t host_calls = 0;
  std::int64_t ticks = 0;
  for (auto _ : state) {
    h.service->Tick();
    if (++ticks % 4096 == 0) {
      state.PauseTiming();
      host_calls += h.host.TotalCallCount();
      h.host.ClearCalls();
      state.ResumeTiming();
    }
  }
  host_calls += h.host.TotalCallCount();
  state.counters["host_calls_per_tick"] = static_cast<double>(host_calls) / static_cast<double>(ticks);
  state.counters["credential_reads"] = h.credentials.read_count;
}
BENCHMARK(BM_IdleTick)->Arg(10)->Arg(5000);

void BM_IdleApplyWaitCompletion(benchmark::State& state) {
  EngineHarness h;
  StoreSynced(h, MakeDevices(100, 2));
  auto peer = h.peer();
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = h.now;
  std::int64_t completions = 0;
  std::size_t writes = 0;
  int credential_writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peer.has_pending_trigger() = false;
    peer.pending_trigger().clear();
    h.launches.clear();
    h.service->RunOnce("apply_wait");
    SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
    result.wait.can_apply = true;
    peer.Park(std::move(result));
    h.host.ClearCalls();
    h.credentials.write_count = 0;
    state.ResumeTiming();
    peer.CompleteWorkerIfReady();
    state.PauseTiming();
    if (completions++ > 0) {  // the first one may settle the stored binding
      writes += h.host.CallCount("SetDocumentSetting") + h.host.CallCount("ClearDocumentSetting") +
                h.host.CallCount("SetPortableDocumentSetting") +
                h.host.CallCount("ClearPortableDocumentSettings");
      credential_writes += h.credentials.write_count;
    }
    state.ResumeTiming();
  }
  state.counters["host_writes"] = static_cast<double>(writes);
  state.counters["credential_writes"] = credential_writes;
}
BENCHMARK(BM_IdleApplyWaitCompletion);

// A poll run that finds nothing to apply, as the host thread pays for it:
// building the "apply_wait" request and completing its idle result. It runs
// after every host event while nothing is edited, so it must not grow with
// the number of stored fixture states (N=10 against N=10,000).
void BM_IdlePollRun(benchmark::State& state) {
  EngineHarness h;
  StoreSynced(h, MakeDevices(static_cast<int>(state.range(0)), 2));
  auto peer = h.peer();
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = h.now;
  auto run_once = [&] {
    h.service->RunOnce("apply_wait");
    state.PauseTiming();
    if (h.launches.size() != 1) {
      state.SkipWithError("no run started");
      return false;
    }
    SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
    result.wait.can_apply = true;
    h.launches.clear();
    peer.Park(std::move(result));
    state.ResumeTiming();
    peer.CompleteWorkerIfReady();
    state.PauseTiming();
    peer.has_pending_trigger() = false;
    peer.pending_trigger().clear();
    state.ResumeTiming();
    return true;
  };
  for (auto _ : state) {
    if (!run_once()) break;
  }
  state.counters["states"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_IdlePollRun)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same poll run end to end, as in the host: Tick completes the last run
// and starts the next on a real worker thread, which polls the desktop
// stand-in over loopback. Counted is the host thread's CPU time per run
// (thread start and join included; the worker's HTTP runs on its own thread
// and the wait for it is not timed).
void BM_IdlePollCycleHostCpu(benchmark::State& state) {
  Testing::DesktopStub stub;
  if (!stub.Start()) {
    state.SkipWithError("the desktop stand-in did not start");
    return;
  }
  stub.SetApplyWaitLimit(std::chrono::milliseconds(0));
  FakeVWHost host;
  InMemoryCredentialStore credentials;
  ScopedCredentialStoreOverride credential_override(credentials);
  const std::int64_t now = kStartEpoch;
  SyncService::Environment environment;
  environment.wall_seconds = [now] { return now; };
  // A second passes at every look at the monotonic clock, so that every wait
  // counts as one that lasted its time and the next starts at once, as with
  // a service that holds the wait.
  auto seconds = std::make_shared<std::atomic<std::int64_t>>(3600);
  environment.monotonic_now = [seconds] {
    return SyncService::MonotonicTime{} + std::chrono::seconds(seconds->fetch_add(1));
  };
  environment.start_detached = [](std::function<void()>) {};
  environment.client_settings = StandInClientSettings();
  SyncService service(host, std::move(environment));
  SyncServiceTestPeer peer(service);

  SyncBinding binding = stub.MakeBinding();
  binding.enabled = true;
  binding.fixture_states =
      SyncService::BuildFixtureStatesByUid(MakeDevices(static_cast<int>(state.range(0)), 2), now);
  DocumentBindingStore(host).Save(binding);
  host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(now);
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = now;

  auto wait_for_parked_run = [&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!peer.has_finished_result() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return peer.has_finished_result();
  };
  for (int i = 0; i < 3; ++i) {  // the first runs settle the stored binding
    service.Tick();
    if (!wait_for_parked_run()) {
      state.SkipWithError("no poll run finished");
      return;
    }
  }
  for (auto _ : state) {
    service.Tick();
    state.PauseTiming();
    const bool parked = wait_for_parked_run();
    host.ClearCalls();
    if (!parked || peer.failure_count() != 0) {
      state.SkipWithError("the poll run did not finish cleanly");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["states"] = static_cast<double>(state.range(0));
  stub.ClearRecords();
}
BENCHMARK(BM_IdlePollCycleHostCpu)->Arg(10)->Arg(10000)->Iterations(400)->Unit(benchmark::kMicrosecond);

constexpr int kObservedDevices = 2000;
constexpr int kObservedFields = 40;

// The host's own cost: extracting the devices.
void BM_HostExtraction(benchmark::State& state) {
  EngineHarness h;
  h.host.fixtures = MakeDevices(kObservedDevices, kObservedFields);
  const StringMap mapping;
  const std::vector<std::string> known;
  for (auto _ : state) {
    std::vector<FixturePayload> devices = h.host.ExtractLightingDevices(mapping, known);
    benchmark::DoNotOptimize(devices.data());
    state.PauseTiming();
    devices.clear();
    h.host.ClearCalls();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HostExtraction)->Unit(benchmark::kMillisecond);

// Building the request of an observing "timer" run (the extraction above
// included), up to the worker start.
void BM_BuildObservingRequest(benchmark::State& state) {
  EngineHarness h;
  h.host.fixtures = MakeDevices(kObservedDevices, kObservedFields);
  StoreSynced(h, h.host.fixtures);
  // Stored signatures equal to the drawing's, so nothing counts as changed.
  SyncBinding binding = h.LoadBinding();
  for (const FixturePayload& device : h.host.fixtures) {
    binding.fixture_states[device.vectorworks_uid].field_signature = [&] {
      std::vector<std::pair<std::string, std::string>> pairs(device.fields.begin(), device.fields.end());
      std::sort(pairs.begin(), pairs.end());
      std::string text;
      for (const auto& [name, value] : pairs) text += name + "=" + value + ";";
      return text;
    }();
  }
  h.StoreBinding(binding);
  auto peer = h.peer();
  peer.baseline_ready() = true;
  for (auto _ : state) {
    h.service->RunOnce("timer");
    state.PauseTiming();
    if (h.launches.size() != 1 || !h.launches[0].request.locally_changed_uids.empty()) {
      state.SkipWithError("unexpected request");
      break;
    }
    h.launches.clear();
    peer.ForgetRun();
    h.host.ClearCalls();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildObservingRequest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace LXSync

BENCHMARK_MAIN();
