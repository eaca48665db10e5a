// The whole sync through the loaded module, measured from the host's side: a
// full cycle with N Lighting Devices (start from the menu, the full
// observation, 8 instructions applied and acknowledged, then idle polling).
//
// Figures per cycle (benchmark counters):
//   notify_median_us, notify_worst_us   host-thread time of one notification
//                                       during the cycle ('AFTE' and the rest)
//   idle_median_us, idle_worst_us       the same while idly polling
//   host_calls_per_device               host calls of the whole cycle / N
//   busiest_calls_per_device            host calls of the busiest notification
//                                       (the one that built the observation) / N
//   peak_rss_mb, drawing_rss_mb         peak resident memory of the host process,
//                                       and before the module started syncing
//   cycle_ms                            start command to the last acknowledgement
//
// One module, one engine per process: each cycle runs in a child process
// (forked before anything else starts), which is the host. The desktop
// stand-in runs in the parent, so that its records do not count towards the
// host's memory. The two sizes, N=10 and N=2,000, run side by side: per-device
// host calls should stay flat, and the host-thread time per notification
// should stay far below a frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopStub.h"
#include "KestruneSimSession.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using LXSync::Testing::DesktopRequestKind;
using LXSync::Testing::DesktopStub;
using LXSync::Testing::InstructionSpec;
using SimHost::KestruneSimCode;
using SimHost::KestruneSimSession;

constexpr const char* kApiKey = "bench-key-0c55";
constexpr const char* kShowId = "bench-show";

// -- small pipe helpers --

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Reads one line (without its '\n'); nullopt at the end or on time-out.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double Micros(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// CPU time of the calling thread so far.
double ThreadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Spread {
  double median = 0;
  double worst = 0;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

// -- the host: runs in the child --

[[noreturn]] void RunHost(int devices, int from_parent, int to_parent) {
  KestruneSimSession::IsolateFromUserKeyring();
  KestruneSimSession session;
  std::string error;
  if (!session.Load(KestruneSimSession::BuiltModulePath(), &error)) {
    WriteAll(to_parent, "error cannot load the module: " + error + "\n");
    _exit(1);
  }
  session.BuildDemoDrawing(devices);
  session.OpenDocument("/Shows/Bench/Plot.vwx");
  session.PumpFor(20ms);
  const double drawing_rss = PeakRssMb();

  const auto base_url = ReadLine(from_parent, 10s);
  if (!base_url) _exit(1);
  auto& calls = session.Sdk().Calls();
  calls.ResetCounts();
  session.ClearCallTimes();

  // The cycle: start, then the host loop until the parent saw every
  // acknowledgement. Host calls are counted per turn of the loop.
  std::int64_t busiest = 0;
  auto turn = [&] {
    const std::int64_t before = calls.Total();
    session.Pump();
    busiest = std::max(busiest, calls.Total() - before);
  };
  const auto started = Clock::now();
  session.StartSync(KestruneSimSession::ConnectionBlob(*base_url, kShowId, kApiKey));
  const auto deadline = started + 120s;
  while (!Readable(from_parent) && Clock::now() < deadline) {
    turn();
    std::this_thread::sleep_for(1ms);
  }
  const auto cycle = Clock::now() - started;
  const std::int64_t cycle_calls = calls.Total();
  std::vector<double> cycle_times;
  for (const auto& call : session.CallTimes())
    if (call.code != 0) cycle_times.push_back(Micros(call.duration));

  // Idle polling: nothing to do but wait for instructions.
  session.ClearCallTimes();
  for (int i = 0; i < 300; ++i) {
    turn();
    std::this_thread::sleep_for(1ms);
  }
  std::vector<double> idle_times;
  for (const auto& call : session.CallTimes()) idle_times.push_back(Micros(call.duration));
  session.StopSync();

  const Spread notify = SpreadOf(cycle_times);
  const Spread idle = SpreadOf(idle_times);
  std::ostringstream out;
  out << "notify_median_us " << notify.median << "\n"
      << "notify_worst_us " << notify.worst << "\n"
      << "idle_median_us " << idle.median << "\n"
      << "idle_worst_us " << idle.worst << "\n"
      << "host_calls_per_device " << static_cast<double>(cycle_calls) / devices << "\n"
      << "busiest_calls_per_device " << static_cast<double>(busiest) / devices << "\n"
      << "peak_rss_mb " << PeakRssMb() << "\n"
      << "drawing_rss_mb " << drawing_rss << "\n"
      << "cycle_ms " << std::chrono::duration<double, std::milli>(cycle).count() << "\n"
      << "end\n";
  WriteAll(to_parent, out.str());
  _exit(0);
}

// -- an idle poll run: runs in the child --

// Syncs N devices, then, between "go" and its "idle" answer, only polls: each
// turn of the host loop is one 'AFTE'. Polls come about a second apart, so
// most turns have nothing to do. Reports the host thread's CPU time (so that
// neither the sleeps between turns nor other processes on the machine count)
// and the host calls of the turns that did a run's work, each less what a
// turn with nothing to do costs (the median turn), which it reports too; the
// parent divides by the poll runs the desktop stand-in saw meanwhile.
[[noreturn]] void RunIdleHost(int devices, int from_parent, int to_parent) {
  KestruneSimSession::IsolateFromUserKeyring();
  KestruneSimSession session;
  std::string error;
  if (!session.Load(KestruneSimSession::BuiltModulePath(), &error)) {
    WriteAll(to_parent, "error cannot load the module: " + error + "\n");
    _exit(1);
  }
  session.BuildDemoDrawing(devices);
  session.OpenDocument("/Shows/Bench/Plot.vwx");
  const auto base_url = ReadLine(from_parent, 10s);
  if (!base_url) _exit(1);
  session.StartSync(KestruneSimSession::ConnectionBlob(*base_url, kShowId, kApiKey));
  const auto deadline = Clock::now() + 120s;
  while (!Readable(from_parent) && Clock::now() < deadline) {
    session.Pump();
    std::this_thread::sleep_for(1ms);
  }
  if (ReadLine(from_parent, 1s) != "go") _exit(1);
  auto& calls = session.Sdk().Calls();
  std::vector<double> turn_us;
  std::vector<double> turn_calls;
  const auto until = Clock::now() + 8s;
  while (Clock::now() < until) {
    const std::int64_t calls_before = calls.Total();
    const double before = ThreadCpuMicros();
    session.Pump();
    turn_us.push_back(ThreadCpuMicros() - before);
    turn_calls.push_back(static_cast<double>(calls.Total() - calls_before));
    std::this_thread::sleep_for(1ms);
  }
  // The turns that did a run's work are those with more host calls than a
  // turn with nothing to do; the others' jitter stays out of the sum.
  const double idle_us = SpreadOf(turn_us).median;
  const double idle_calls = SpreadOf(turn_calls).median;
  double run_us = 0;
  double run_calls = 0;
  for (std::size_t i = 0; i < turn_us.size(); ++i) {
    if (turn_calls[i] <= idle_calls) continue;
    run_us += turn_us[i] - idle_us;
    run_calls += turn_calls[i] - idle_calls;
  }
  std::ostringstream out;
  out << "idle " << run_us << " " << run_calls << " " << idle_us << "\n";
  WriteAll(to_parent, out.str());
  session.StopSync();
  _exit(0);
}

// -- the desktop side: runs in the parent --

// The show change of one full cycle, queued as one batch so that the run
// that pulls it measures all of it, never a part.
std::vector<std::string> QueueInstructions(DesktopStub& stub, int devices) {
  auto uuid = [&](int i) { return KestruneSimSession::DemoUuid(i % devices); };
  std::vector<InstructionSpec> specs;
  for (int i = 0; i < 4; ++i)
    specs.push_back(DesktopStub::UpdateFieldsSpec(uuid(4 + i), {{"Purpose", "Bench " + std::to_string(i)},
                                                                {"Color", "R" + std::to_string(10 + i)}}));
  for (int i = 0; i < 2; ++i)
    specs.push_back(DesktopStub::CreateObjectSpec("bench-new-" + std::to_string(i), "Generic Spot",
                                                  {{"Channel", std::to_string(9000 + i)},
                                                   {"Device Type", "Spot 575"},
                                                   {"X", std::to_string(100 * i)}}));
  specs.push_back(DesktopStub::RepairObjectSpec(uuid(2), "bench-repair", "Generic Spot"));
  specs.push_back(DesktopStub::DeleteObjectSpec(uuid(3)));
  return stub.QueueInstructions(std::move(specs));
}

// Sync key to field, as the demo drawing offers them.
std::map<std::string, std::string> SimFieldMapping() {
  std::map<std::string, std::string> mapping;
  for (const auto& [key, field] : SimHost::kKestruneSimFieldMapping) mapping[key] = field;
  return mapping;
}

bool AllAcknowledged(const DesktopStub& stub, const std::vector<std::string>& ids) {
  const auto records = stub.Instructions();
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return std::any_of(records.begin(), records.end(), [&](const auto& record) {
      return record.spec.instruction_id == id && record.acknowledged &&
             record.last_ack->status == "applied";
    });
  });
}

// The host in a child process, talking to the parent over two pipes: `to`
// (parent -> child) and `from` (child -> parent).
class HostChild {
 public:
  // Forks and runs `host(devices, read_end, write_end)` in the child; false
  // when the pipes cannot be made.
  bool Start(void (*host)(int, int, int), int devices) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return false;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      host(devices, down[0], up[1]);
      _exit(1);
    }
    close(down[0]);
    close(up[1]);
    to = down[1];
    from = up[0];
    return true;
  }
  // Closes the pipes and waits a little for the child, then ends it by its
  // process id.
  void Finish() {
    close(to);
    close(from);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(2s);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
  }
  int to = -1;
  int from = -1;

 private:
  pid_t pid_ = -1;
};

void BM_FullCycleThroughTheModule(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HostChild child;
    if (!child.Start(RunHost, devices)) {
      state.SkipWithError("pipe");
      return;
    }

    DesktopStub::Options options;
    options.show_id = kShowId;
    options.api_key = kApiKey;
    DesktopStub stub(options);
    stub.SetFieldMapping(SimFieldMapping());
    // The normal long poll, which the stand-in answers as soon as the
    // instructions are queued, as the desktop application does.
    bool ok = stub.Start() && WriteAll(child.to, stub.BaseUrl() + "\n");

    const auto deadline = Clock::now() + 120s;
    while (ok && stub.RequestCount(DesktopRequestKind::Observation) == 0) {
      ok = Clock::now() < deadline;
      std::this_thread::sleep_for(1ms);
    }
    const auto ids = ok ? QueueInstructions(stub, devices) : std::vector<std::string>{};
    while (ok && !AllAcknowledged(stub, ids)) {
      ok = Clock::now() < deadline;
      std::this_thread::sleep_for(2ms);
    }
    WriteAll(child.to, "done\n");

    std::map<std::string, double> figures;
    while (const auto line = ReadLine(child.from, 60s)) {
      if (*line == "end") break;
      const std::size_t space = line->find(' ');
      if (line->rfind("error", 0) == 0 || space == std::string::npos) {
        ok = false;
        break;
      }
      figures[line->substr(0, space)] = std::strtod(line->c_str() + space + 1, nullptr);
    }
    child.Finish();
    if (!ok || figures.size() < 9 || !stub.Violations().empty()) {
      state.SkipWithError("the cycle did not complete");
      return;
    }
    state.SetIterationTime(figures["cycle_ms"] / 1000.0);
    for (const auto& [name, value] : figures) state.counters[name] = value;
    state.counters["devices"] = devices;
  }
}
BENCHMARK(BM_FullCycleThroughTheModule)
    ->Arg(10)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The host-thread cost of one idle poll run ("apply_wait" that finds nothing)
// through the loaded module, with the desktop stand-in's field mapping set
// (so the stored fixture states carry every mapped field, as in a real show)
// and without a session bus (the credential store refuses, so the blob is
// read from the drawing's own copy): N=10 against N=10,000. The iteration time is the
// host thread's CPU time per poll run.
//   poll_run_us      host-thread CPU time of the idle stretch's turns that did
//                    a run's work, beyond that of a turn with nothing to do /
//                    poll runs
//   host_calls_per_run  the same for host calls
//   idle_turn_us     host-thread CPU time of a turn with nothing to do (median)
void BM_IdlePollRunThroughTheModule(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HostChild child;
    if (!child.Start(RunIdleHost, devices)) {
      state.SkipWithError("pipe");
      return;
    }

    DesktopStub::Options options;
    options.show_id = kShowId;
    options.api_key = kApiKey;
    DesktopStub stub(options);
    stub.SetFieldMapping(SimFieldMapping());
    stub.SetApplyWaitLimit(10ms);
    bool ok = stub.Start() && WriteAll(child.to, stub.BaseUrl() + "\n");
    const auto deadline = Clock::now() + 120s;
    // Idle once the observation is done and polling has begun.
    while (ok && stub.RequestCount(DesktopRequestKind::ApplyWait) < 2) {
      ok = Clock::now() < deadline;
      std::this_thread::sleep_for(1ms);
    }
    const std::size_t runs_before = stub.RequestCount(DesktopRequestKind::ApplyWait);
    ok = ok && WriteAll(child.to, "go\n");
    const auto line = ok ? ReadLine(child.from, 60s) : std::nullopt;
    const std::size_t runs = stub.RequestCount(DesktopRequestKind::ApplyWait) - runs_before;
    child.Finish();
    double host_us = 0;
    double host_calls = 0;
    double idle_turn_us = 0;
    if (!line ||
        std::sscanf(line->c_str(), "idle %lf %lf %lf", &host_us, &host_calls, &idle_turn_us) != 3 ||
        runs == 0) {
      state.SkipWithError("the module did not poll");
      return;
    }
    state.SetIterationTime(host_us / 1e6 / static_cast<double>(runs));
    state.counters["poll_run_us"] = host_us / static_cast<double>(runs);
    state.counters["host_calls_per_run"] = host_calls / static_cast<double>(runs);
    state.counters["poll_runs"] = static_cast<double>(runs);
    state.counters["idle_turn_us"] = idle_turn_us;
    state.counters["devices"] = devices;
  }
}
BENCHMARK(BM_IdlePollRunThroughTheModule)
    ->Arg(10)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
