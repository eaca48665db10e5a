// End-to-end scenarios: the built module in the simulated host, driven only
// through its entry points, menu commands and host notifications, syncing a
// simulated drawing with the desktop stand-in over loopback.
//
// One module, and so one engine, per process: RunIsolated runs each scenario
// in a child process of its own (fork), whatever way the test binary is
// started. The child's standard output and error go through the parent,
// which scans them: neither an API key of the scenario nor a connection blob
// may appear there. The child scans, in the same way, every log entry, every
// text the host showed (message area, info bar, dialogs other than what the
// user pasted at the prompt) and the host's saved settings, which the
// scenarios keep without a credential store (there is no session bus).
//
// The module is the one built for tests (ModulePath()): the shipped module's
// code with discovery limits that a busy machine cannot miss.
//
// E2EHost is the world of one scenario: the simulated host with the module
// loaded and the demo drawing open at kDocument, and the desktop stand-in
// (show kShowId, the scenario's API key, the demo field mapping) on a free
// loopback port outside the range that discovery scans. The stand-in's apply
// wait is capped at 10 ms, so the engine's long poll turns quickly.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopStub.h"
#include "KestruneSimSession.h"

namespace E2E {

using namespace std::chrono_literals;
using LXSync::Testing::DesktopRequestKind;
using LXSync::Testing::DesktopStub;
using LXSync::Testing::ObservationRecord;
using LXSync::Testing::RecordedRequest;
using SimHost::KestruneSimCode;
using SimHost::KestruneSimSession;
using SimHost::SimObject;

inline constexpr const char* kApiKey = "e2e-key-4f1c9a7d";
inline constexpr const char* kShowId = "e2e-show";
inline constexpr const char* kDocument = "/Shows/E2E/Plot.vwx";
inline constexpr int kScanFirstPort = 51000;
inline constexpr int kScanEndPort = 51512;
// How long a scenario waits for something it expects: long, so that a busy
// machine slows a scenario down without failing it.
inline constexpr std::chrono::milliseconds kE2EWait{30000};

inline std::string ModulePath() { return LXSYNC_MODULE_PATH; }

inline std::string Hex(const std::string& text, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

// Every form in which a secret must never be shown.
inline std::vector<std::string> SecretForms(const std::vector<std::string>& keys) {
  std::vector<std::string> forms = {"LXCFG1:"};
  for (const std::string& key : keys) {
    forms.push_back(key);
    forms.push_back(Hex(key, true));
    forms.push_back(Hex(key, false));
  }
  return forms;
}

inline void ExpectNoSecret(const std::string& where, const std::string& text,
                           const std::vector<std::string>& keys) {
  for (const std::string& form : SecretForms(keys)) {
    EXPECT_EQ(text.find(form), std::string::npos) << where << " shows a secret: " << text;
  }
}

// The stand-in on a free port outside the discovery scan (so that no other
// test's discovery finds it by chance), or on exactly `port`.
inline std::unique_ptr<DesktopStub> StartStub(const std::string& api_key, int port = 0) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    DesktopStub::Options options;
    options.show_id = kShowId;
    options.api_key = api_key;
    options.port = port;
    auto stub = std::make_unique<DesktopStub>(options);
    std::map<std::string, std::string> mapping;
    for (const auto& [key, field] : SimHost::kKestruneSimFieldMapping) mapping[key] = field;
    stub->SetFieldMapping(mapping);
    stub->SetApplyWaitLimit(10ms);
    if (!stub->Start()) {
      if (port != 0) return nullptr;
      continue;
    }
    if (port == 0 && stub->Port() >= kScanFirstPort && stub->Port() < kScanEndPort) continue;
    return stub;
  }
  return nullptr;
}

struct E2EOptions {
  std::string api_key = kApiKey;
  std::vector<std::string> other_secrets;  // further keys the scenario uses
  int devices = 6;
};

class E2EHost {
 public:
  explicit E2EHost(const E2EOptions& options) : options_(options) {
    KestruneSimSession::IsolateFromUserKeyring();
    stub_ = StartStub(options.api_key);
    std::string error;
    loaded_ = stub_ && session.Load(ModulePath(), &error);
    EXPECT_TRUE(loaded_) << "setup failed: " << error;
    devices = session.BuildDemoDrawing(options.devices);
    document = session.OpenDocument(kDocument);
    session.PumpFor(10ms);
  }
  E2EHost(const E2EHost&) = delete;
  E2EHost& operator=(const E2EHost&) = delete;

  bool Ready() const { return loaded_; }
  DesktopStub& Stub() { return *stub_; }
  // Replaces the stand-in (the old one stops first).
  void ReplaceStub(std::unique_ptr<DesktopStub> stub) {
    stub_.reset();
    stub_ = std::move(stub);
  }
  const E2EOptions& Options() const { return options_; }

  std::string Blob(const std::string& api_key) const {
    return KestruneSimSession::ConnectionBlob(stub_->BaseUrl(), kShowId, api_key);
  }
  std::string Blob() const { return Blob(options_.api_key); }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kE2EWait) {
    return session.PumpUntil(done, timeout);
  }

  // -- the stand-in's records --
  std::uint64_t Mark() const {
    const auto requests = stub_->Requests();
    return requests.empty() ? 0 : requests.back().sequence;
  }
  std::vector<RecordedRequest> RequestsAfter(std::uint64_t mark, DesktopRequestKind kind) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : stub_->Requests(kind))
      if (request.sequence > mark) out.push_back(request);
    return out;
  }
  // The first observation after `from` (an index into the stand-in's
  // observations) with `trigger`, pumping until it arrives.
  std::optional<ObservationRecord> WaitForObservation(
      const std::string& trigger, std::size_t from, std::chrono::milliseconds timeout = kE2EWait) {
    std::optional<ObservationRecord> found;
    PumpUntil(
        [&] {
          const auto records = stub_->Observations();
          for (std::size_t i = from; i < records.size(); ++i) {
            if (records[i].trigger == trigger) {
              found = records[i];
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  std::size_t ObservationCount() const { return stub_->Observations().size(); }
  // Pumps until an observation after `mark` has been completed and the
  // engine polls for instructions: the drawing has its baseline.
  bool WaitForBaseline(std::uint64_t mark = 0) {
    return PumpUntil([&] {
      const auto observations = RequestsAfter(mark, DesktopRequestKind::Observation);
      if (observations.empty()) return false;
      return !RequestsAfter(observations.front().sequence, DesktopRequestKind::ApplyWait).empty();
    });
  }
  // Pumps until the engine polls for instructions again after this point
  // (the runs in flight or queued now have completed).
  bool WaitForPoll() {
    const std::uint64_t mark = Mark();
    return PumpUntil([&] { return !RequestsAfter(mark, DesktopRequestKind::ApplyWait).empty(); });
  }
  // Start from the menu with the blob pasted at the prompt, up to the baseline.
  bool StartAndSettle() {
    const std::uint64_t mark = Mark();
    return session.StartSync(Blob()) && WaitForBaseline(mark);
  }

  // -- what the user sees --
  // Log messages without their time.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : session.SyncLog()) {
      const std::size_t at = line.find("  ");
      messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
  }
  int CountLog(const std::string& message) {
    int count = 0;
    for (const std::string& line : LogMessages()) count += line == message ? 1 : 0;
    return count;
  }
  // How many times a failure was told: its sentence followed by the delay
  // of its retry.
  int CountFailureTold(const std::string& sentence) {
    int count = 0;
    for (const std::string& line : LogMessages()) count += line.rfind(sentence + " Retrying in ", 0) == 0;
    return count;
  }
  bool WaitForLog(const std::string& message, std::chrono::milliseconds timeout = kE2EWait) {
    return PumpUntil([&] { return CountLog(message) > 0; }, timeout);
  }
  std::string MessageArea() { return session.Sdk().MessageArea(); }

  // Stops pumping (the host goes idle) and waits until the run in flight, if
  // any, has had every request answered and parked its result. Gives the
  // wall-clock second (as the engine counts it) of the last turn.
  std::time_t Quiesce() {
    session.PumpFor(20ms);
    const std::time_t last = std::time(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kE2EWait;
    std::size_t seen = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      const auto requests = stub_->Requests();
      const bool answered = std::all_of(requests.begin(), requests.end(),
                                        [](const RecordedRequest& r) { return r.answered || r.connection_closed; });
      if (!answered || requests.size() != seen) {
        seen = requests.size();
        quiet_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quiet_since >= 50ms) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return last;
  }

  // Checks every text shown to the user, and the host's saved settings (the
  // user's plain preferences file), for secrets.
  void ScanShownTexts() {
    std::vector<std::string> keys = options_.other_secrets;
    keys.push_back(options_.api_key);
    for (const std::string& line : session.SyncLog()) ExpectNoSecret("a log entry", line, keys);
    for (const std::string& text : session.ShownTexts()) ExpectNoSecret("a host text", text, keys);
    // A setting's value is never printed: it may be the secret.
    for (const auto& [key, value] : session.Sdk().SavedSettings().Entries()) {
      for (const std::string& form : SecretForms(keys)) {
        EXPECT_EQ(value.find(form), std::string::npos)
            << "the saved setting " << key.second << " holds a secret";
      }
    }
  }

  // Declared before the stand-in: the stand-in stops first, releasing
  // anything a run still waits for.
  KestruneSimSession session;
  std::vector<SimObject*> devices;
  int document = 0;

 private:
  E2EOptions options_;
  bool loaded_ = false;
  std::unique_ptr<DesktopStub> stub_;
};

// Runs `scenario` on a fresh E2EHost in a child process; see the top of this
// file. Fails the current test when the child fails, hangs for a minute or
// shows a secret.
inline void RunIsolated(const E2EOptions& options, const std::function<void(E2EHost&)>& scenario) {
  std::cout.flush();
  std::fflush(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing of the runner's: input from /dev/null, output to the parent.
    // Should the parent be gone, the alarm ends the child itself.
    alarm(90);
    const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input >= 0) dup2(null_input, STDIN_FILENO);
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    {
      E2EHost host(options);
      if (host.Ready()) scenario(host);
      host.ScanShownTexts();
      // A failed scenario shows what the user would have read.
      if (::testing::Test::HasFailure()) {
        std::cout << "== Sync log\n";
        for (const std::string& line : host.session.SyncLog()) std::cout << line << "\n";
      }
    }
    std::cout.flush();
    std::fflush(nullptr);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool timed_out = false;
  while (true) {
    pollfd ready{fds[0], POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) {
      timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    if (poll(&ready, 1, left) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::cout << output;
  EXPECT_FALSE(timed_out) << "the scenario did not end within a minute";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the scenario failed (its output is above), status " << status;
  std::vector<std::string> keys = options.other_secrets;
  keys.push_back(options.api_key);
  ExpectNoSecret("the scenario's output", output, keys);
}

inline void RunIsolated(const std::function<void(E2EHost&)>& scenario) {
  RunIsolated(E2EOptions{}, scenario);
}

}  // namespace E2E
