// Tick's timed rules and RunOnce's gate, with a hand-driven wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "EngineTestSupport.h"

namespace LXSync {
namespace {

using namespace testing_support;

class TickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}})};
    h.StoreBinding(MakeBinding(true));
    h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now);
  }
  // One Tick with no run in flight; the trigger it launched, or "".
  std::string TickLaunch() {
    h.peer().ForgetRun();
    return TickCollect();
  }
  // One Tick that first collects a parked run; the trigger it launched, or "".
  std::string TickCollect() {
    const std::size_t before = h.launches.size();
    h.service->Tick();
    return h.launches.size() > before ? h.launches.back().request.sync_run_id.substr(
                                            3, h.launches.back().request.sync_run_id.rfind('_') - 3)
                                      : std::string();
  }
  // Parks a successful result of the "apply_wait" run just launched, whose
  // wait ended now after `waited` with nothing to apply; `adjust` may change
  // the result further.
  void ParkWait(std::chrono::milliseconds waited,
                const std::function<void(SyncService::WorkerResult&)>& adjust = {}) {
    ASSERT_EQ(h.LastRequest().trigger, "apply_wait");
    SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
    result.wait.can_apply = true;
    result.wait_began = h.monotonic - waited;
    result.wait_ended = h.monotonic;
    if (adjust) adjust(result);
    h.peer().Park(std::move(result));
  }
  // A clean drawing with its baseline, observed a few seconds ago: Tick polls.
  void Idle() {
    h.peer().baseline_ready() = true;
    h.peer().local_changes_pending() = false;
    h.peer().last_observation_epoch() = h.now - 5;
  }
  std::size_t SetupIncompleteLines() const {
    std::size_t logged = 0;
    for (const auto& line : h.host.log_lines) {
      if (line.message == "Kestrune Sync: Setup is incomplete.") ++logged;
    }
    return logged;
  }
  EngineHarness h;
};

TEST_F(TickTest, ObservationAgeRules) {
  auto peer = h.peer();
  struct Case {
    bool edited;
    bool baseline;
    std::int64_t age;  // seconds since the last observation; -1: never
    const char* trigger;
  };
  const Case cases[] = {
      {false, false, -1, "timer"}, {true, false, -1, "timer"},    {true, true, 19, ""},
      {true, true, 20, "timer"},   {false, true, 59, "apply_wait"}, {false, false, 59, ""},
      {false, true, 60, "timer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.edited << c.baseline << " age " << c.age);
    peer.local_changes_pending() = c.edited;
    peer.baseline_ready() = c.baseline;
    peer.last_observation_epoch() = c.age < 0 ? 0 : h.now - c.age;
    EXPECT_EQ(TickLaunch(), c.trigger);
  }
  EXPECT_EQ(h.host.update_minor_alert_count, 7);
}

TEST_F(TickTest, AdoptionPollsEveryTenSeconds) {
  auto peer = h.peer();
  peer.adoption_active() = true;
  peer.baseline_ready() = false;
  peer.last_observation_epoch() = h.now - 5;
  peer.last_sync_epoch() = h.now - 9;
  EXPECT_EQ(TickLaunch(), "");  // falls through to the other rules
  peer.last_sync_epoch() = h.now - 10;
  EXPECT_EQ(TickLaunch(), "apply_wait");
  peer.last_sync_epoch() = 0;
  EXPECT_EQ(TickLaunch(), "apply_wait");
}

// A service that answers the wait at once with nothing to apply: the next
// wait starts no sooner than a second after this one ended, however many
// host events come in between.
TEST_F(TickTest, AWaitAnsweredAtOnceIsFollowedByTheNextOneASecondAfterItEnded) {
  Idle();
  ASSERT_EQ(TickLaunch(), "apply_wait");
  ParkWait(std::chrono::milliseconds(10));
  EXPECT_EQ(TickCollect(), "");  // collects it; the poll it queues waits
  for (int i = 0; i < 100; ++i) ASSERT_EQ(TickLaunch(), "");
  h.monotonic += std::chrono::milliseconds(999);
  EXPECT_EQ(TickLaunch(), "");
  h.monotonic += std::chrono::milliseconds(1);
  EXPECT_EQ(TickLaunch(), "apply_wait");
  EXPECT_EQ(h.launches.size(), 2u);
}

// Only a wait answered well within its time with nothing to apply spaces the
// next one: a wait that lasted its time or a second, one that brought
// instructions, and one the review holds back (its own back-off decides)
// are followed as before.
TEST_F(TickTest, OnlyAnIdleWaitAnsweredWithinASecondIsSpaced) {
  struct Case {
    const char* name;
    int waited_ms;
    bool instructions;
    bool blocked_by_review;
    const char* collected;  // what the Tick that collects the run starts
  };
  const Case cases[] = {
      {"lasted its time", 5000, false, false, "apply_wait"},
      {"lasted a second", 1000, false, false, "apply_wait"},
      {"brought instructions", 10, true, false, "apply_ack"},
      {"held back by the review", 10, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.monotonic += std::chrono::hours(1);
    h.now += 3600;
    Idle();
    h.peer().has_pending_trigger() = false;
    h.peer().pending_trigger().clear();
    h.peer().retry_after_epoch() = 0;
    ASSERT_EQ(TickLaunch(), "apply_wait");
    ParkWait(std::chrono::milliseconds(c.waited_ms), [&](SyncService::WorkerResult& result) {
      if (c.instructions) {
        V2ApplyInstruction instruction;
        instruction.instruction_id = "i1";
        instruction.vectorworks_uid = "u1";
        instruction.fixture.vectorworks_uid = "u1";
        instruction.fixture.instruction_id = "i1";
        result.wait.apply_available = true;
        result.instructions = {instruction};
        result.apply_fixtures = {instruction.fixture};
      }
      if (c.blocked_by_review) {
        result.wait.can_apply = false;
        result.wait.apply_blocked_by_review = true;
        result.wait.retry_after_ms = 0;
      }
    });
    EXPECT_EQ(TickCollect(), c.collected);
    if (c.blocked_by_review) {
      EXPECT_EQ(h.peer().retry_after_epoch(), h.now + 1);
      h.now += 1;  // the review's back-off ends; the monotonic clock stands still
    }
    EXPECT_EQ(TickLaunch(), "apply_wait");
  }
}

// While the next wait is spaced, every other run starts as before: queued
// edits, a manual sync, the focus pull, the timer, and the revision
// adoption's poll every 10 s.
TEST_F(TickTest, OtherRunsStartWhileTheNextWaitIsSpaced) {
  auto peer = h.peer();
  const auto spaced = [&] {
    h.monotonic += std::chrono::hours(1);
    Idle();
    peer.has_pending_trigger() = false;
    peer.pending_trigger().clear();
    peer.adoption_active() = false;
    ASSERT_EQ(TickLaunch(), "apply_wait");
    ParkWait(std::chrono::milliseconds(10));
    ASSERT_EQ(TickCollect(), "");
    ASSERT_EQ(TickLaunch(), "");
  };

  spaced();
  peer.local_changes_pending() = true;
  peer.QueuePendingSync("vw_edit");
  EXPECT_EQ(TickLaunch(), "vw_edit");

  spaced();
  h.peer().ForgetRun();
  const std::size_t before = h.launches.size();
  EXPECT_TRUE(h.service->RunOnce("manual"));
  EXPECT_EQ(h.launches.size(), before + 1);

  spaced();
  peer.focus_pull_due_epoch() = h.now;
  EXPECT_EQ(TickLaunch(), "focus_pull");

  spaced();
  peer.last_observation_epoch() = h.now - 60;
  EXPECT_EQ(TickLaunch(), "timer");

  // An adoption's poll after a wait answered at once: 10 s later, as before.
  spaced();
  peer.adoption_active() = true;
  peer.baseline_ready() = false;
  h.now += 9;
  h.monotonic += std::chrono::seconds(9);
  EXPECT_EQ(TickLaunch(), "");
  h.now += 1;
  h.monotonic += std::chrono::seconds(1);
  EXPECT_EQ(TickLaunch(), "apply_wait");
}

TEST_F(TickTest, FocusPull) {
  auto peer = h.peer();
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = h.now - 5;
  peer.focus_pull_due_epoch() = h.now;
  EXPECT_EQ(TickLaunch(), "focus_pull");
  EXPECT_EQ(peer.focus_pull_due_epoch(), 0);

  // Edited: the pull is dropped and the 20 s rule decides.
  peer.local_changes_pending() = true;
  peer.focus_pull_due_epoch() = h.now;
  EXPECT_EQ(TickLaunch(), "");
  EXPECT_EQ(peer.focus_pull_due_epoch(), 0);
  peer.focus_pull_due_epoch() = h.now;
  peer.last_observation_epoch() = h.now - 20;
  EXPECT_EQ(TickLaunch(), "timer");
}

TEST_F(TickTest, QuietPeriodAndBackOffStopTimedRunsButNotTheQueue) {
  auto peer = h.peer();
  peer.quiet_until_epoch() = h.now + 1;
  EXPECT_EQ(TickLaunch(), "");
  peer.QueuePendingSync("manual");
  EXPECT_EQ(TickLaunch(), "manual");
  peer.quiet_until_epoch() = 0;

  peer.retry_after_epoch() = h.now + 1;
  EXPECT_EQ(TickLaunch(), "");
  h.peer().ForgetRun();
  EXPECT_TRUE(h.service->RunOnce("vw_edit"));  // dropped, not queued
  EXPECT_FALSE(peer.has_pending_trigger());
  const std::size_t before = h.launches.size();
  EXPECT_TRUE(h.service->RunOnce("focus_gain"));  // passes the back-off
  EXPECT_EQ(h.launches.size(), before + 1);
  h.now += 1;
  EXPECT_EQ(TickLaunch(), "timer");  // the back-off has ended
}

TEST_F(TickTest, DisabledDrawingOnlyFinishesAndRunsTheQueue) {
  h.StoreBinding(MakeBinding(false));
  h.peer().QueuePendingSync("manual");
  h.peer().last_observation_epoch() = 0;
  h.host.ClearCalls();
  h.service->Tick();
  EXPECT_EQ(h.host.update_minor_alert_count, 1);
  EXPECT_TRUE(h.launches.empty());  // the queued trigger found nothing to do
  EXPECT_FALSE(h.peer().has_pending_trigger());
}

TEST_F(TickTest, EnabledDrawingWithoutItsBlobLogsOnceAndStartsNothing) {
  // The drawing is switched on, but its connection blob is gone from every
  // store: the timed rules would start a failing run at every host event.
  SyncBinding binding = MakeBinding(true);
  h.StoreBinding(binding);
  DocumentBindingStore(h.host).Reset();
  h.host.settings["enabled__doc__" + DocumentBindingStore::HashDocId(h.host.GetActiveDocumentIdentity())] =
      "true";
  ASSERT_TRUE(h.LoadBinding().enabled);
  ASSERT_FALSE(h.LoadBinding().IsComplete());
  h.peer().last_observation_epoch() = 0;
  for (int i = 0; i < 20; ++i) h.service->Tick();
  EXPECT_TRUE(h.launches.empty());
  EXPECT_EQ(SetupIncompleteLines(), 1u);

  // A new blob (start sync saves the binding) is seen by the next Tick.
  h.StoreBinding(binding);
  h.service->NotifyDocumentActivated();
  h.peer().ForgetRun();
  h.peer().has_pending_trigger() = false;
  h.peer().pending_trigger().clear();
  EXPECT_EQ(TickLaunch(), "timer");
}

// The blob comes back by itself (the credential store is reachable again):
// an idle Tick looks again at most every 60 s, without a second log line.
TEST_F(TickTest, BlobThatComesBackIsNoticedWithinAMinute) {
  const SyncBinding binding = MakeBinding(true);
  const std::string account = DocumentBindingStore(h.host).Key("config_blob");
  const std::string blob = h.credentials.entries.at(account);
  h.credentials.entries.erase(account);
  h.host.portable_settings.erase("config_blob");
  ASSERT_TRUE(h.LoadBinding().enabled);
  ASSERT_FALSE(h.LoadBinding().IsComplete());
  h.peer().last_observation_epoch() = 0;
  EXPECT_EQ(TickLaunch(), "");
  h.monotonic += std::chrono::seconds(60);
  EXPECT_EQ(TickLaunch(), "");  // looked again: still gone

  h.credentials.entries[account] = blob;
  h.monotonic += std::chrono::seconds(59);
  h.credentials.read_count = 0;
  EXPECT_EQ(TickLaunch(), "");
  EXPECT_EQ(h.credentials.read_count, 0);
  h.monotonic += std::chrono::seconds(1);
  EXPECT_EQ(TickLaunch(), "timer");

  EXPECT_EQ(SetupIncompleteLines(), 1u);
}

// The blob goes from both stores after Tick has come to know the drawing as
// usable: the run request finds the setup incomplete, says so once, and
// later Ticks neither start runs nor repeat the line.
TEST_F(TickTest, BlobLostAfterTickKnewTheDrawingLogsOnce) {
  EXPECT_EQ(TickLaunch(), "timer");
  h.credentials.entries.erase(DocumentBindingStore(h.host).Key("config_blob"));
  h.host.portable_settings.erase("config_blob");
  ASSERT_TRUE(h.LoadBinding().enabled);
  ASSERT_FALSE(h.LoadBinding().IsComplete());
  for (int i = 0; i < 50; ++i) {
    h.now += 60;  // a timed run is due at every Tick
    h.monotonic += std::chrono::seconds(60);
    EXPECT_EQ(TickLaunch(), "");
  }
  EXPECT_EQ(SetupIncompleteLines(), 1u);
}

TEST_F(TickTest, RunOnceQueuesWhileARunIsInFlight) {
  ASSERT_TRUE(h.service->RunOnce("manual"));
  ASSERT_TRUE(h.peer().worker_running());
  EXPECT_TRUE(h.service->RunOnce("timer"));
  EXPECT_EQ(h.peer().pending_trigger(), "timer");
  EXPECT_TRUE(h.service->RunOnce("vw_edit"));
  EXPECT_EQ(h.peer().pending_trigger(), "vw_edit");
  EXPECT_EQ(h.launches.size(), 1u);
  // A parked result also counts as in flight until it is collected.
  h.peer().Park(h.SuccessFor(h.LastRequest()));
  h.peer().has_pending_trigger() = false;
  h.peer().pending_trigger().clear();
  h.service->Tick();  // collects, runs nothing queued, then starts a timed run
  EXPECT_EQ(h.launches.size(), 2u);
}

TEST_F(TickTest, EmptyTriggerIsManual) {
  ASSERT_TRUE(h.service->RunOnce(""));
  EXPECT_EQ(h.LastRequest().sync_run_id, "vw_manual_" + std::to_string(h.now));
  EXPECT_TRUE(h.service->RunManualSync());  // in flight: queued
  EXPECT_EQ(h.peer().pending_trigger(), "manual");
}

TEST_F(TickTest, IdleTickReadsNoCredentialAndNoFixtureStates) {
  SyncBinding binding = MakeBinding(true);
  for (int i = 0; i < 50; ++i) binding.fixture_states["u" + std::to_string(i)] = FixtureState{};
  h.StoreBinding(binding);
  auto peer = h.peer();
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = h.now - 5;
  ASSERT_TRUE(h.service->RunOnce("manual"));  // a run in flight: nothing is due
  h.service->Tick();                          // may load the binding once
  h.credentials.read_count = 0;
  h.host.ClearCalls();
  for (int i = 0; i < 10; ++i) h.service->Tick();
  EXPECT_EQ(h.credentials.read_count, 0);
  EXPECT_EQ(h.host.CallCount("GetDocumentSetting", "fixture_states"), 0u);
  EXPECT_EQ(h.host.CallCount("GetPortableDocumentSetting"), 0u);
  EXPECT_EQ(h.launches.size(), 1u);

  // Switching sync off elsewhere is seen by the very next Tick.
  h.StoreBinding(MakeBinding(false));
  h.peer().ForgetRun();
  h.service->Tick();
  EXPECT_EQ(h.launches.size(), 1u);
}

TEST_F(TickTest, ReentrantCallsOnlyQueue) {
  auto peer = h.peer();
  ASSERT_TRUE(h.service->RunOnce("apply_ack"));
  SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
  V2ApplyInstruction instruction;
  instruction.instruction_id = "i1";
  instruction.vectorworks_uid = "u1";
  instruction.fixture.vectorworks_uid = "u1";
  result.instructions = {instruction};
  result.apply_fixtures = {instruction.fixture};
  result.apply_fixtures[0].instruction_id = "i1";
  // While the host applies, it delivers an after-event and an edit.
  peer.baseline_ready() = true;
  h.host.apply_hook = [this](const std::vector<FixturePayload>& fixtures) {
    h.service->Tick();
    h.service->NotifyDocumentMayHaveChanged("vw_edit");
    EXPECT_TRUE(h.service->RunOnce("manual"));
    ApplyResult applied;
    for (const auto& fixture : fixtures) applied.rows.push_back(BuildApplyRowResult(fixture, "applied", "", {}, ""));
    return applied;
  };
  h.peer().Park(result);
  h.service->Tick();  // completes; the nested calls start nothing
  EXPECT_EQ(h.host.applied_batches.size(), 1u);
  // Then the same Tick passes the queued trigger on ("manual" won).
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.launches[1].request.sync_run_id, "vw_manual_" + std::to_string(h.now));
  EXPECT_TRUE(h.peer().local_changes_pending());
}

TEST_F(TickTest, StopArrivingDuringTheApplyVoidsTheRun) {
  ASSERT_TRUE(h.service->RunOnce("manual"));  // observing: its completion would save
  SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
  FixturePayload fixture = MakeFixture("u1", 1);
  fixture.instruction_id = "i1";
  V2ApplyInstruction instruction;
  instruction.instruction_id = "i1";
  instruction.vectorworks_uid = "u1";
  result.instructions = {instruction};
  result.apply_fixtures = {fixture};
  h.host.apply_hook = [this](const std::vector<FixturePayload>& fixtures) {
    h.service->Stop();
    ApplyResult applied;
    for (const auto& f : fixtures) applied.rows.push_back(BuildApplyRowResult(f, "applied", "", {}, ""));
    return applied;
  };
  h.peer().Park(result);
  h.service->Tick();
  EXPECT_FALSE(h.LoadBinding().enabled);  // the completion did not save over the stop
  EXPECT_FALSE(h.peer().has_pending_trigger());
}

}  // namespace
}  // namespace LXSync
