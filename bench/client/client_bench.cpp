// What the client's hand-written JSON costs: writing an observation body
// (throughput, and peak heap against the body's size) for a small and a
// large drawing, and reading a full pull answer. And what an oversized
// answer costs: the peak resident memory of a process that receives a
// 200 MB answer, with the answer limit and without it, beside a small one.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "HeapAccounting.h"
#include "SyncHttpClient.h"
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
      // Every fifth field (f = 0, 5, 10, …) holds embedded quotes, so the writer's escaping is
      // exercised.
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
  // The first tenth of the present uids count as changed: count = 10 gives 1, and 5,000 gives 500.
  const std::unordered_set<std::string> changed(present.begin(), present.begin() + count / 10);
  LXSync::SyncBinding binding;
  binding.document_guid = "GUID-1";

  std::size_t body_size = 0;
  std::size_t peak_extra = 0;
  for (auto _ : state) {
    const LXSync::testing_support::HeapPeak peak;
    std::string body = LXSync::WriteV2ObservationBody(binding, "session", "run", "timer",
                                                      "full", "123", fixtures, present, changed);
    // Only the last iteration's peak and body size survive the loop. The inputs are the same on
    // every iteration.
    peak_extra = peak.Extra();
    body_size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  // Throughput is iterations × body size, so it assumes every body had the last one's size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_size));
  state.counters["body_bytes"] = static_cast<double>(body_size);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_extra);
  // The zero check keeps an empty body from dividing by zero.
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
    // A wrong count marks the benchmark failed rather than timing a bad parse.
    if (result.instructions.size() != 8) state.SkipWithError("wrong instruction count");
    benchmark::DoNotOptimize(result.instructions.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ReadPullAnswer)->Unit(benchmark::kMicrosecond);

// A loopback server that answers every request with a JSON body of a given
// size, streamed from a small buffer so that the server's own memory stays
// flat; with or without a Content-Length.
class StreamingAnswerServer {
 public:
  StreamingAnswerServer(std::uint64_t body_bytes, bool announce_length)
      : body_bytes_(body_bytes), announce_length_(announce_length) {
    // sin_port stays 0 from value-initialisation, so the kernel picks a free loopback port, which
    // getsockname reads back into port_. The serving thread starts only after port_ is set.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StreamingAnswerServer() {
    // Setting stop_ and then shutting down and closing the listening socket makes a blocked accept
    // fail, so Serve returns and join completes.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      // accept fails once the destructor has shut the socket, which ends the thread.
      if (fd < 0) return;
      char request[8192];
      (void)::recv(fd, request, sizeof request, 0);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      // Without a Content-Length, "Connection: close" makes the connection's end the only sign of
      // the body's end.
      head += announce_length_ ? "Content-Length: " + std::to_string(body_bytes_) + "\r\n"
                               : std::string("Connection: close\r\n");
      head += "\r\n{\"x\":\"";
      bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
      const std::string chunk(64 * 1024, 'a');
      // The prefix {"x":" (6 bytes) and the suffix "} (2 bytes) make the body exactly body_bytes_
      // long; 1024 gives 1,016 filler bytes.
      std::uint64_t left = body_bytes_ - 8;  // the filler between {"x":" and "}
      while (open && left > 0) {
        const std::size_t size =
            left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        // A send that fails or writes fewer bytes than asked stops the stream, and MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        open = ::send(fd, chunk.data(), size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
        left -= size;
      }
      // The closing "} goes out only if all the filler did.
      if (open) (void)::send(fd, "\"}", 2, MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::uint64_t body_bytes_;
  bool announce_length_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Arguments: answer size in MB (0: a 1 KB answer), 1 when the answer
// announces its length, 1 with the production answer limit (0: none). Each
// request runs in a child process whose peak resident memory is reported.
void BM_OversizedAnswerPeakMemory(benchmark::State& state) {
  const std::uint64_t megabytes = static_cast<std::uint64_t>(state.range(0));
  // Sizes are decimal megabytes: 200 gives 200,000,000 bytes, and 0 gives a 1,024-byte answer.
  const std::uint64_t body_bytes = megabytes == 0 ? 1024 : megabytes * 1000 * 1000;
  StreamingAnswerServer server(body_bytes, state.range(1) != 0);
  LXSync::SyncClientSettings settings;
  // limit = 0 raises the answer limit to the largest int64, so it never applies. Otherwise the
  // settings' own value is kept.
  if (state.range(2) == 0) settings.max_answer_bytes = std::numeric_limits<std::int64_t>::max();
  LXSync::SyncBinding binding;
  binding.base_url = server.BaseUrl();
  binding.show_id = "show";
  binding.api_key = "key";
  const LXSync::SyncHttpClient client(settings);

  long peak_kb = 0;
  int failed = 0;
  for (auto _ : state) {
    // Each request runs in a fresh child, so ru_maxrss reflects that request alone. The server
    // thread exists only in the parent and serves the child over loopback.
    const pid_t child = ::fork();
    if (child == 0) {
      int code = 0;
      // Exit code 0 means the pull returned and 1 means it raised UserFacingSyncError.
      try {
        (void)client.V2PullApply(binding, "session", "run", "timer");
      } catch (const LXSync::UserFacingSyncError&) {
        code = 1;
      }
      ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    // wait4 fills usage with the child's resource figures. A failed fork or wait ends the
    // benchmark.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) {
      state.SkipWithError("could not run the request in a child process");
      return;
    }
    // ru_maxrss is in kilobytes on Linux, hence the division by 1024 below.
    peak_kb = usage.ru_maxrss;
    // 2 marks a child that did not exit normally, such as one killed by a signal.
    failed = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  state.counters["answer_bytes"] = static_cast<double>(body_bytes);
  state.counters["child_peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
  // Reports the last iteration's outcome.
  state.counters["request_failed"] = failed;
}
// The four cases are a small baseline, then 200 MB announced with the limit, unannounced with the
// limit, and unannounced without it, each run twice.
BENCHMARK(BM_OversizedAnswerPeakMemory)
    ->ArgNames({"mb", "announced", "limit"})
    ->Args({0, 1, 1})
    ->Args({200, 1, 1})
    ->Args({200, 0, 1})
    ->Args({200, 0, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
