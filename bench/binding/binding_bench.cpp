// Load and Save of a drawing's binding with N fixture states of 40 fields
// (N = 10 against N = 5,000), over the in-memory host and credential store:
// time per call, host calls per call and identity queries per call.
#include <benchmark/benchmark.h>

#include <string>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "FakeVWHost.h"
#include "InMemoryCredentialStore.h"

namespace {

using LXSync::DocumentBindingStore;
using LXSync::FakeVWHost;
using LXSync::SyncBinding;

// Builds a binding whose 40 mapping entries and 40 known fields stay the same for every size, so
// only the number of fixture states varies. Each state also holds 40 field values, so fixtures =
// 5,000 gives 200,000 stored values.
SyncBinding MakeBinding(int fixtures) {
  SyncBinding b;
  b.base_url = "http://127.0.0.1:51000";
  b.show_id = "show-1";
  b.api_key = "0123456789abcdef0123456789abcdef";
  b.document_guid = "vwdoc-bench";
  b.cursor = "cursor-1";
  b.enabled = true;
  for (int f = 0; f < 40; ++f) {
    b.vw_field_mapping["key_" + std::to_string(f)] = "Field " + std::to_string(f);
    b.vw_known_fields.push_back("Field " + std::to_string(f));
  }
  for (int i = 0; i < fixtures; ++i) {
    LXSync::FixtureState s;
    s.channel = 100 + i;
    s.absolute_address = 1 + i;
    s.synced_at = "1700000000";
    s.field_signature = "sig-" + std::to_string(i * 7919);
    for (int f = 0; f < 40; ++f) {
      s.fields["Field " + std::to_string(f)] =
          "Value " + std::to_string(i) + "/" + std::to_string(f);
    }
    // The key ends in 100000000000 + i, so every key is distinct and has the same length; i = 7
    // ends in 100000000007}.
    b.fixture_states["{4F6C2A10-0000-4000-8000-" + std::to_string(100000000000 + i) + "}"] = s;
  }
  return b;
}

void ReportCalls(benchmark::State& state, const FakeVWHost& host) {
  // Counts are divided by the iteration count to give per-call figures. The host's call log covers
  // the whole timed loop and, in BM_Save, anything done before it.
  const double runs = static_cast<double>(state.iterations());
  state.counters["host_calls"] = static_cast<double>(host.TotalCallCount()) / runs;
  state.counters["identity_calls"] =
      static_cast<double>(host.CallCount("GetActiveDocumentIdentity")) / runs;
}

void BM_Save(benchmark::State& state) {
  FakeVWHost host;
  host.document_identity = "/Users/a/Show.vwx";
  LXSync::InMemoryCredentialStore credentials;
  // Kept alive for the whole function, so every Save and Load here runs with the in-memory store
  // in place.
  LXSync::ScopedCredentialStoreOverride override(credentials);
  DocumentBindingStore store(host);
  const SyncBinding binding = MakeBinding(static_cast<int>(state.range(0)));
  for (auto _ : state) store.Save(binding);
  ReportCalls(state, host);
  // Reports the size of the host setting stored under the "fixture_states" key after the last
  // Save. at() throws if Save wrote no such setting.
  state.counters["stored_bytes"] =
      static_cast<double>(host.settings.at(store.Key("fixture_states")).size());
}

void BM_Load(benchmark::State& state) {
  FakeVWHost host;
  host.document_identity = "/Users/a/Show.vwx";
  LXSync::InMemoryCredentialStore credentials;
  LXSync::ScopedCredentialStoreOverride override(credentials);
  DocumentBindingStore store(host);
  store.Save(MakeBinding(static_cast<int>(state.range(0))));
  // Drops the calls made by the setup Save, so the reported counts cover Load alone.
  host.ClearCalls();
  std::size_t states = 0;
  for (auto _ : state) {
    SyncBinding b = store.Load();
    states = b.fixture_states.size();
    benchmark::DoNotOptimize(b);
  }
  // Only the last Load's state count is checked. A mismatch fails the run instead of reporting
  // timings for a round trip that lost states.
  if (states != static_cast<std::size_t>(state.range(0))) state.SkipWithError("states lost");
  ReportCalls(state, host);
}

BENCHMARK(BM_Save)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
