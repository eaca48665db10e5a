// Whole sync cycles with real worker threads, the real client and the
// desktop stand-in over loopback; the host is the in-memory fake and the
// wall clock is driven by the test. Every host call must come from the
// test's thread (the host thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "DesktopStub.h"
#include "EngineTestSupport.h"

namespace LXSync {
namespace {

using namespace testing_support;
using Testing::DesktopRequestKind;
using Testing::DesktopStub;
using Testing::Fault;

class SyncCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub.Start());
    stub.SetApplyWaitLimit(std::chrono::milliseconds(20));
    stub.SetFieldMapping({{"channel", "Channel"}});
    host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}}), MakeFixture("u2", 2, {{"Channel", "2"}})};
    host.field_names = {"Channel"};
    SyncService::Environment environment;
    environment.wall_seconds = [this] { return now; };
    environment.start_detached = [this](std::function<void()> body) {
      disconnects.emplace_back(std::move(body));
    };
    environment.client_settings = StandInClientSettings();
    service = std::make_unique<SyncService>(host, std::move(environment));
  }
  void TearDown() override {
    service.reset();
    for (auto& thread : disconnects) thread.join();
  }

  // Ticks (a few milliseconds apart) until `done` holds; false after 30 s.
  template <typename Predicate>
  bool TickUntil(Predicate done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      service->Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  SyncServiceTestPeer peer() { return SyncServiceTestPeer(*service); }
  void StartSync() {
    host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(stub.MakeBinding())};
    service->Start();
    ASSERT_EQ(host.log_lines.at(0).message, "Kestrune Sync started.");
    // "start" learns the mapping; the forced refresh observes in full. Each
    // Tick comes only once the run in flight has finished, so that the Tick
    // collects it before it considers a timed run: a "timer" started by the
    // very call that collects the "start" run would observe first.
    for (int run = 0; run < 4 && !peer().baseline_ready(); ++run) {
      ASSERT_TRUE(WaitForFinishedRun());
      service->Tick();
    }
    ASSERT_TRUE(peer().baseline_ready());
  }
  // Waits until the run in flight has parked its result; false after 30 s.
  bool WaitForFinishedRun() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!peer().has_finished_result()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Ticks at the current wall-clock second until a Tick starts nothing,
  // letting each run it starts finish first.
  void SettleThisSecond() {
    for (int tick = 0; tick < 20; ++tick) {
      service->Tick();
      if (!peer().worker_running() && !peer().has_finished_result()) return;
      ASSERT_TRUE(WaitForFinishedRun());
    }
    FAIL() << "runs kept starting at one second";
  }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> errors;
    for (const auto& line : host.log_lines) {
      if (line.severity == AlertSeverity::Error) errors.push_back(line.message);
    }
    return errors;
  }

  DesktopStub stub;
  FakeVWHost host;
  InMemoryCredentialStore credentials;
  ScopedCredentialStoreOverride credential_override{credentials};
  std::int64_t now = kStartEpoch;
  std::vector<std::thread> disconnects;
  std::unique_ptr<SyncService> service;
};

TEST_F(SyncCycleTest, ObserveApplyAcknowledgeAndStop) {
  StartSync();
  // (A "timer" queued while the refresh ran may have observed again since.)
  ASSERT_GE(stub.Observations().size(), 1u);
  EXPECT_EQ(stub.Observations()[0].trigger, "field_mapping_refresh");
  EXPECT_EQ(stub.Observations()[0].observation_type, "full");
  EXPECT_EQ(stub.ShowFixtures().size(), 2u);
  EXPECT_EQ(DocumentBindingStore(host).Load().fixture_states.size(), 2u);

  // A change made in the desktop application reaches the drawing through
  // the "apply_wait" long poll, and the next run acknowledges it.
  const std::string id = stub.QueueUpdateFields("u1", {{"Channel", "42"}});
  ASSERT_TRUE(TickUntil([&] { return !host.applied_batches.empty(); }));
  ASSERT_EQ(host.applied_batches[0].size(), 1u);
  EXPECT_EQ(host.applied_batches[0][0].key_values, (StringMap{{"channel", "42"}}));
  ASSERT_TRUE(TickUntil([&] { return stub.AckFor(id).has_value(); }));
  EXPECT_EQ(stub.AckFor(id)->status, "applied");
  const SyncBinding binding = DocumentBindingStore(host).Load();
  ASSERT_TRUE(TickUntil([&] {
    return host.settings[DocumentBindingStore::AcknowledgementSettingKey(binding)].empty();
  }));

  // A local edit is reported by the next run.
  host.fixtures[1].fields["Channel"] = "7";
  service->NotifyDocumentMayHaveChanged("vw_edit");
  ASSERT_TRUE(TickUntil([&] {
    const auto observations = stub.Observations();
    return std::any_of(observations.begin(), observations.end(), [](const auto& o) {
      return o.trigger == "vw_edit" && o.locally_changed_uids == std::vector<std::string>{"u2"};
    });
  }));

  const std::string guid = DocumentBindingStore(host).Load().document_guid;
  ASSERT_FALSE(guid.empty());
  service->Stop();
  for (auto& thread : disconnects) thread.join();
  disconnects.clear();
  ASSERT_EQ(stub.Disconnects().size(), 1u);
  EXPECT_EQ(stub.Disconnects()[0].reason, "stopped");
  EXPECT_EQ(stub.Disconnects()[0].document_id, guid);  // the drawing's own binding
  EXPECT_TRUE(stub.Violations().empty()) << ::testing::PrintToString(stub.Violations());
  EXPECT_TRUE(host.AllCallsFromHostThread());
  EXPECT_FALSE(host.LogContains(stub.options().api_key));
}

// With the normal long poll the wait lasts its time, and the Tick that
// collects it starts the next one: an idle drawing keeps waiting.
TEST_F(SyncCycleTest, AWaitThatLastedItsTimeIsFollowedAtOnce) {
  stub.SetApplyWaitLimit(std::chrono::milliseconds(-1));
  StartSync();
  ASSERT_TRUE(TickUntil([&] { return stub.RequestCount(DesktopRequestKind::ApplyWait) == 1; }));
  ASSERT_TRUE(WaitForFinishedRun());
  // It was the long poll.
  const auto received = stub.Requests(DesktopRequestKind::ApplyWait).back().received_at;
  ASSERT_GE(std::chrono::steady_clock::now() - received, std::chrono::seconds(4));
  service->Tick();  // collects the wait; no further Tick follows
  EXPECT_TRUE(stub.WaitForRequests(DesktopRequestKind::ApplyWait, 2, std::chrono::seconds(10)));
  stub.Stop();  // ends that wait, so that the engine's teardown need not wait for it
}

TEST_F(SyncCycleTest, ClosingTheDocumentCancelsTheRunInFlight) {
  StartSync();
  stub.InjectFault(DesktopRequestKind::ApplyPull, Fault::Hold().Times(1));
  stub.QueueUpdateFields("u1", {{"Channel", "5"}});
  ASSERT_TRUE(TickUntil([&] { return stub.HeldCount() == 1; }));
  service->NotifyDocumentClosing();
  stub.ReleaseHeld();
  ASSERT_TRUE(WaitForFinishedRun());
  peer().CompleteWorkerIfReady();
  EXPECT_TRUE(host.applied_batches.empty());  // the cancelled run applies nothing
  for (auto& thread : disconnects) thread.join();
  disconnects.clear();
  ASSERT_EQ(stub.Disconnects().size(), 1u);
  EXPECT_EQ(stub.Disconnects()[0].reason, "document_close");
  EXPECT_TRUE(host.AllCallsFromHostThread());
}

TEST_F(SyncCycleTest, ResetDisconnectsWithTheBindingItForgets) {
  StartSync();
  service->ResetConfiguration();
  for (auto& thread : disconnects) thread.join();
  disconnects.clear();
  ASSERT_EQ(stub.Disconnects().size(), 1u);
  EXPECT_EQ(stub.Disconnects()[0].reason, "reset");
  EXPECT_FALSE(DocumentBindingStore(host).Load().IsComplete());
}

TEST_F(SyncCycleTest, UnreachableServiceBacksOffAndLogsOnce) {
  SyncBinding binding = stub.MakeBinding();
  stub.Stop();
  host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(binding)};
  service->Start();
  ASSERT_TRUE(TickUntil([&] { return peer().failure_count() == 1; }));
  now += 15;
  ASSERT_TRUE(TickUntil([&] { return peer().failure_count() == 2; }));
  std::vector<std::string> failures;
  for (const auto& line : host.log_lines) {
    if (line.severity == AlertSeverity::Error) failures.push_back(line.message);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("Kestrune Sync: ", 0), 0u);
  EXPECT_NE(failures[0].find(" Retrying in 15 seconds."), std::string::npos);
  EXPECT_EQ(peer().retry_after_epoch(), now + 30);
}

constexpr const char* kRefusedLine =
    "Kestrune Sync: The desktop application refused the confirmation of applied changes. Retrying "
    "in 15 seconds.";

// The service refuses one stored acknowledgement with 400: it is discarded
// with one line in the log, the run goes on and counts as failed; after the
// back-off the re-offered instruction is applied again and acknowledged
// afresh.
TEST_F(SyncCycleTest, RefusedAcknowledgementIsDiscardedAndTheInstructionAcknowledgedAfresh) {
  StartSync();
  stub.InjectFault(DesktopRequestKind::ApplyAck, Fault::Status(400).Times(1));
  const std::string id = stub.QueueUpdateFields("u1", {{"Channel", "42"}});
  ASSERT_TRUE(TickUntil([&] { return peer().failure_count() == 1; }));
  EXPECT_FALSE(stub.AckFor(id).has_value());
  now += 15;
  ASSERT_TRUE(TickUntil([&] { return stub.AckFor(id).has_value(); }));
  EXPECT_GE(host.applied_batches.size(), 2u);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{kRefusedLine});
  ASSERT_TRUE(TickUntil([&] { return peer().failure_count() == 0; }));
  EXPECT_TRUE(stub.Violations().empty()) << ::testing::PrintToString(stub.Violations());
}

// The service refuses every acknowledgement and offers the instruction again
// each time: the acknowledgements follow the growing back-off, and the
// refusal is logged once.
TEST_F(SyncCycleTest, RepeatedlyRefusedAcknowledgementsFollowTheBackOff) {
  StartSync();
  stub.InjectFault(DesktopRequestKind::ApplyAck, Fault::Status(400));
  stub.QueueUpdateFields("u1", {{"Channel", "42"}});
  std::vector<std::int64_t> sent_at;
  for (int second = 0; second < 130 && sent_at.size() < 4; ++second, ++now) {
    SettleThisSecond();
    while (sent_at.size() < stub.RequestCount(DesktopRequestKind::ApplyAck)) sent_at.push_back(now);
  }
  ASSERT_EQ(sent_at.size(), 4u);
  EXPECT_EQ(sent_at[1] - sent_at[0], 15);
  EXPECT_EQ(sent_at[2] - sent_at[1], 30);
  EXPECT_EQ(sent_at[3] - sent_at[2], 60);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{kRefusedLine});
  EXPECT_TRUE(host.AllCallsFromHostThread());
}

TEST_F(SyncCycleTest, DestroyingTheEngineCancelsAndJoinsTheWorker) {
  StartSync();
  stub.InjectFault(DesktopRequestKind::ApplyPull, Fault::Delay(std::chrono::milliseconds(50)));
  stub.ClearRecords();
  stub.QueueUpdateFields("u1", {{"Channel", "5"}});
  ASSERT_TRUE(TickUntil([&] { return stub.RequestCount(DesktopRequestKind::ApplyPull) > 0 && peer().worker_running(); }));
  host.ClearCalls();
  service.reset();  // waits for the request in progress, applies nothing
  EXPECT_EQ(host.CallCount("ApplyInboundFixtures"), 0u);
}

}  // namespace
}  // namespace LXSync
