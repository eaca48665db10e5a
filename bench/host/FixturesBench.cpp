// Host traffic of the Lighting Device work over the simulated drawing:
//  - creating M devices (first pass, return to host, verify pass) in a
//    drawing of 2,000: host calls per created device must not grow with M;
//  - extracting 2,000 devices with 40 mapped fields: host calls and time per
//    device.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CredentialStore.h"
#include "FakeVWHost.h"
#include "InMemoryCredentialStore.h"
#include "SimSDK.h"
#include "VWFixtureApply.h"
#include "VWFixtureData.h"
#include "VWFixtureExtraction.h"

namespace {

using LXSync::FixturePayload;
using SimHost::SimObject;
using SimHost::SimParams;

constexpr int kDrawingSize = 2000;
constexpr int kMappedFields = 40;

// Builds a fresh simulated drawing with one layer, one symbol and the given number of lighting
// devices, device i at x = i * 10 with uid {DEV-i} and fixture id ks-old-i; the caller owns the
// returned SDK.
std::unique_ptr<SimHost::SimSDK> MakeDrawing(int devices, bool with_fields) {
  auto sdk = std::make_unique<SimHost::SimSDK>();
  sdk->InstallInProcess();
  SimHost::SimDrawing& drawing = sdk->Drawing();
  SimObject* layer = drawing.AddLayer("Design Layer-1");
  drawing.AddSymbol("Spot Symbol");
  drawing.new_device_params = {{"Symbol Name", ""}, {"Channel", ""}};
  for (int i = 0; i < devices; ++i) {
    SimParams params = {{"Symbol Name", "Spot Symbol"}};
    SimParams ld;
    // 37 fields are made, because the other three mapped keys are the coordinates and rotation:
    // even f goes to params and odd f to ld, so device 3's field 5 lands in ld with the value
    // "305".
    if (with_fields) {
      // Half the fields live in the Lighting Device data, half in the object.
      for (int f = 0; f < kMappedFields - 3; ++f) {
        (f % 2 ? ld : params).emplace_back("Field " + std::to_string(f), std::to_string(i * 100 + f));
      }
    }
    SimObject* device = drawing.AddLightingDevice(layer, "{DEV-" + std::to_string(i) + "}", params, ld);
    device->matrix.SetOffset({i * 10.0, 0, 0});
    LXSync::FixtureData::WriteKestruneFixtureId(SimHost::SimDrawing::Handle(device), "ks-old-" + std::to_string(i));
  }
  // Zeroes the call count so that building the drawing is not counted as host traffic.
  drawing.ResetCalls();
  return sdk;
}

// Times a create pass and a verify pass over the same batch, with a return to the host between
// them; the run is marked as failed unless the verify pass applies every device.
void BM_CreateDevicesInDrawingOf2000(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  LXSync::InMemoryCredentialStore credentials;
  LXSync::ScopedCredentialStoreOverride credentials_override(credentials);
  LXSync::FakeVWHost settings;
  LXSync::FixtureApplyOptions options{&settings, [] { return std::int64_t{0}; }};
  double calls = 0;
  for (auto _ : state) {
    // Building 2,000 devices and the batch is kept out of the time, but the call count already
    // started at zero in MakeDrawing.
    state.PauseTiming();
    auto sdk = MakeDrawing(kDrawingSize, false);
    std::vector<FixturePayload> batch;
    for (int i = 0; i < count; ++i) {
      FixturePayload payload;
      payload.operation = "create_object";
      payload.vectorworks_uid = "{NEW-" + std::to_string(i) + "}";
      payload.kestrune_fixture_id = "ks-new-" + std::to_string(i);
      payload.symbol_name = "Spot Symbol";
      payload.values = {{"Channel", std::to_string(i + 1)}};
      payload.key_values = {{"fixture_type", "Spot"}};
      batch.push_back(payload);
    }
    state.ResumeTiming();
    const LXSync::ApplyResult first = LXSync::ApplyVectorworksFixtures(batch, options);
    sdk->Drawing().ReturnToHost();
    for (int i = 0; i < count; ++i) {
      batch[i].verify_only = true;
      // The verify pass targets the uid the first pass reported for the same batch position, so
      // rows[i] is read as the result of batch[i].
      batch[i].vectorworks_uid = first.rows[i].created_vectorworks_uid;
    }
    const LXSync::ApplyResult verified = LXSync::ApplyVectorworksFixtures(batch, options);
    if (verified.applied_total != static_cast<std::uint64_t>(count)) state.SkipWithError("not every device verified");
    // Overwritten on each iteration, so the counters report the last iteration's total.
    calls = static_cast<double>(sdk->Drawing().TotalCalls());
  }
  state.counters["host_calls"] = calls;
  // For example, 1,500 calls for 500 devices gives 3; the runs with 50 and 500 show whether this
  // ratio grows with the batch.
  state.counters["host_calls_per_device"] = calls / count;
}
BENCHMARK(BM_CreateDevicesInDrawingOf2000)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The drawing is built once, outside the loop, and only its call count is reset on each iteration.
void BM_Extract2000DevicesWith40Fields(benchmark::State& state) {
  auto sdk = MakeDrawing(kDrawingSize, true);
  LXSync::StringMap mapping = {{"x_coordinate", "X"}, {"y_coordinate", "Y"}, {"rotation", "Rot"}};
  for (int f = 0; f < kMappedFields - 3; ++f) mapping["key_" + std::to_string(f)] = "Field " + std::to_string(f);
  double calls = 0;
  for (auto _ : state) {
    sdk->Drawing().ResetCalls();
    auto devices = LXSync::ExtractVectorworksLightingDevices(mapping);
    benchmark::DoNotOptimize(devices);
    calls = static_cast<double>(sdk->Drawing().TotalCalls());
  }
  state.counters["host_calls_per_device"] = calls / kDrawingSize;
  // The invariant rate multiplies 2,000 by the iterations and divides by the time, and kInvert
  // turns that into time per device: 20 ms per iteration gives 100,000 per second, shown as 10 µs.
  state.counters["time_per_device"] =
      benchmark::Counter(kDrawingSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Extract2000DevicesWith40Fields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
