// What the client's hand-written JSON costs: writing an observation body
// (throughput, and peak heap against the body's size) for a small and a
// large drawing, and reading a full pull answer.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "HeapAccounting.h"
#include "SyncV2Messages.h"

namespace {

using LXSync::FixturePayload;

std::vector<FixturePayload> MakeFixtures(int count, int field_count) {
  std::vector<FixturePayload> fixtures;
  fixtures.reserve(count);
  for (int i = 0; i < count; ++i) {
    FixturePayload fixture;
    fixture.vectorworks_uid = "{5D3C9A10-0000-4000-8000-" + std::to_string(100000000000 + i) + "}";
    fixture.kestrune_fixture_id = "kf-" + std::to_string(i);
    fixture.field_hash = "h" + std::to_string(i * 7919);
    for (int f = 0; f < field_count; ++f) {
      fixture.fields["Field Name " + std::to_string(f)] =
          f % 5 == 0 ? "Value \"quoted\" " + std::to_string(i) : "Value " + std::to_string(i + f);
    }
    fixtures.push_back(std::move(fixture));
  }
  return fixtures;
}

void BM_WriteObservationBody(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<FixturePayload> fixtures = MakeFixtures(count, 40);
  std::vector<std::string> present;
  for (const FixturePayload& fixture : fixtures) present.push_back(fixture.vectorworks_uid);
  const std::unordered_set<std::string> changed(present.begin(), present.begin() + count / 10);
  LXSync::SyncBinding binding;
  binding.document_guid = "GUID-1";

  std::size_t body_size = 0;
  std::size_t peak_extra = 0;
  for (auto _ : state) {
    const LXSync::testing_support::HeapPeak peak;
    std::string body = LXSync::WriteV2ObservationBody(binding, "session", "run", "timer",
                                                      "full", "123", fixtures, present, changed);
    peak_extra = peak.Extra();
    body_size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_size));
  state.counters["body_bytes"] = static_cast<double>(body_size);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_extra);
  state.counters["peak_per_body_byte"] =
      body_size ? static_cast<double>(peak_extra) / static_cast<double>(body_size) : 0.0;
}
BENCHMARK(BM_WriteObservationBody)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);

std::string MakePullAnswer(int instructions, int values) {
  std::string answer = R"({"sync_run_id":"run-1","created_instruction_count":0,)"
                       R"("requeued_instruction_count":0,"apply_instruction_count":)" +
                       std::to_string(instructions) + R"(,"instructions":[)";
  for (int i = 0; i < instructions; ++i) {
    if (i > 0) answer += ",";
    answer += R"({"instruction_id":"instr-)" + std::to_string(i) +
              R"(","vectorworks_uid":"{UID-)" + std::to_string(i) +
              R"(}","kestrune_fixture_id":"kf-)" + std::to_string(i) +
              R"(","operation":"update_fields","symbol_name":"Spot","fixture_id":)" +
              std::to_string(i + 1) + R"(,"field_keys":[)";
    for (int v = 0; v < values; ++v) {
      if (v > 0) answer += ",";
      answer += "\"key_" + std::to_string(v) + "\"";
    }
    answer += R"(],"values":{)";
    for (int v = 0; v < values; ++v) {
      if (v > 0) answer += ",";
      answer += "\"Field Name " + std::to_string(v) + "\":\"Value \\u00e9 " +
                std::to_string(v) + "\"";
    }
    answer += "}}";
  }
  answer += "]}";
  return answer;
}

void BM_ReadPullAnswer(benchmark::State& state) {
  const std::string answer = MakePullAnswer(8, 60);
  for (auto _ : state) {
    LXSync::V2PullApplyResult result = LXSync::ReadV2PullApplyAnswer(answer);
    if (result.instructions.size() != 8) state.SkipWithError("wrong instruction count");
    benchmark::DoNotOptimize(result.instructions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ReadPullAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
