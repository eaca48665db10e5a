// The trigger vocabulary, the one-trigger queue, the failure back-off and the
// remembered disconnect binding.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "SyncServiceInternal.h"

namespace LXSync {
namespace {

using namespace testing_support;

// Each trigger string is checked against three lookups. Unknown strings, and strings that differ
// only in case such as "Manual", get priority 10 and false for both flags. "apply_wait" is the
// only listed trigger ranked below that default, at 5.
TEST(TriggerTableTest, PriorityBaselineAndBackOffClassification) {
  struct Row {
    const char* trigger;
    int priority;
    bool baseline_ready;
    bool passes_back_off;
  };
  const Row rows[] = {
      {"start", 50, true, true},
      {"manual", 50, true, true},
      {"document_open", 40, false, true},
      {"document_activate", 40, false, true},
      {"document_open_ready", 40, true, true},
      {"document_activate_ready", 40, true, true},
      {"focus_gain", 40, false, true},
      {"focus_loss", 30, false, false},
      {"document_save", 30, false, false},
      {"vw_edit", 25, false, false},
      {"timer", 20, false, false},
      {"focus_pull", 20, false, false},
      {"apply_wait", 5, false, false},
      {"apply_ack", 10, false, false},
      {"field_mapping_refresh", 10, true, false},
      {"something_else", 10, false, false},
      {"Manual", 10, false, false},  // comparisons are case-sensitive
  };
  for (const Row& row : rows) {
    // Labels any failed expectation with the trigger of the current row, so a mismatch in the
    // table names its row.
    SCOPED_TRACE(row.trigger);
    EXPECT_EQ(internal::PendingTriggerPriority(row.trigger), row.priority);
    EXPECT_EQ(internal::IsBaselineReadyTrigger(row.trigger), row.baseline_ready);
    EXPECT_EQ(internal::PassesBackOff(row.trigger), row.passes_back_off);
  }
}

// Local changes are reported only when the second argument is true and the trigger is one of the
// first seven. "start", "document_open_ready", "apply_wait" and "field_mapping_refresh" never
// report, even with true.
TEST(TriggerTableTest, ReportingAndPromotion) {
  for (const char* trigger : {"vw_edit", "focus_loss", "document_save", "focus_gain", "focus_pull",
                              "timer", "manual"}) {
    EXPECT_TRUE(ShouldReportLocalChangesForTrigger(trigger, true)) << trigger;
    EXPECT_FALSE(ShouldReportLocalChangesForTrigger(trigger, false)) << trigger;
  }
  for (const char* trigger : {"start", "document_open_ready", "apply_wait", "field_mapping_refresh"}) {
    EXPECT_FALSE(ShouldReportLocalChangesForTrigger(trigger, true)) << trigger;
  }
  // With local changes, the plain observation triggers "timer" and "focus_gain" become "vw_edit".
  // "document_save" and "focus_loss" keep their own name. Without local changes the trigger is
  // returned unchanged.
  EXPECT_EQ(PromoteObservationTriggerForLocalChanges("timer", true), "vw_edit");
  EXPECT_EQ(PromoteObservationTriggerForLocalChanges("focus_gain", true), "vw_edit");
  EXPECT_EQ(PromoteObservationTriggerForLocalChanges("document_save", true), "document_save");
  EXPECT_EQ(PromoteObservationTriggerForLocalChanges("focus_loss", true), "focus_loss");
  EXPECT_EQ(PromoteObservationTriggerForLocalChanges("timer", false), "timer");
}

// The queue holds one trigger. A new one replaces the waiting one when its priority is at least as
// high, and is dropped otherwise. For example, "timer" (20) then "vw_edit" (25) leaves "vw_edit".
// "vw_edit" then "timer" also leaves "vw_edit". An empty trigger is queued as "vw_edit".
TEST(PendingQueueTest, HigherOrEqualPriorityReplacesLowerIsDropped) {
  struct Case {
    std::vector<std::string> queued;
    std::string waiting;
  };
  const Case cases[] = {
      {{"timer", "vw_edit"}, "vw_edit"},
      {{"vw_edit", "timer"}, "vw_edit"},
      {{"vw_edit", "vw_edit"}, "vw_edit"},
      {{"apply_wait", "apply_ack"}, "apply_ack"},
      {{"apply_ack", "apply_wait"}, "apply_ack"},
      {{""}, "vw_edit"},
      {{"start", "document_open_ready"}, "start"},
      {{"document_open", "document_open_ready"}, "document_open_ready"},  // equal: newer wins
  };
  for (const Case& c : cases) {
    // Uses a fresh harness per case, so no waiting trigger carries over between cases.
    EngineHarness h;
    auto peer = h.peer();
    for (const std::string& trigger : c.queued) peer.QueuePendingSync(trigger);
    EXPECT_TRUE(peer.has_pending_trigger());
    EXPECT_EQ(peer.pending_trigger(), c.waiting) << ::testing::PrintToString(c.queued);
  }
}

TEST(BackOffTest, ScheduleAndLogLines) {
  EngineHarness h;
  auto peer = h.peer();
  // The fifth and later failures stay at 300 seconds rather than growing further.
  const std::int64_t expected_delays[] = {15, 30, 60, 120, 300, 300};
  for (int i = 0; i < 6; ++i) {
    // Moves the clock 1000 seconds per failure, so each retry time must be measured from that
    // failure's own time.
    h.now = kStartEpoch + i * 1000;
    // Arms a due focus pull before each failure, so the check below can see that the failure
    // cleared it.
    peer.focus_pull_due_epoch() = h.now + 5;
    peer.RecordSyncFailure("Kestrune Sync: failure " + std::to_string(i));
    EXPECT_EQ(peer.failure_count(), i + 1);
    EXPECT_EQ(peer.retry_after_epoch(), h.now + expected_delays[i]);
    EXPECT_EQ(peer.last_sync_epoch(), h.now);
    EXPECT_EQ(peer.focus_pull_due_epoch(), 0);  // a failure clears a due focus pull
  }
  // Each failure text differs, so every failure is logged. Each line gets " Retrying in N
  // seconds." appended and is logged at Error severity.
  ASSERT_EQ(h.host.log_lines.size(), 6u);
  EXPECT_EQ(h.host.log_lines[0].message, "Kestrune Sync: failure 0 Retrying in 15 seconds.");
  EXPECT_EQ(h.host.log_lines[3].message, "Kestrune Sync: failure 3 Retrying in 120 seconds.");
  EXPECT_EQ(h.host.log_lines[5].message, "Kestrune Sync: failure 5 Retrying in 300 seconds.");
  for (const auto& line : h.host.log_lines) EXPECT_EQ(line.severity, AlertSeverity::Error);
}

// The second, identical text adds no log line. It still counts as failure 2 and gets the 30-second
// delay from the advanced clock.
TEST(BackOffTest, RepeatedTextIsLoggedOnceButStillDelays) {
  EngineHarness h;
  auto peer = h.peer();
  peer.RecordSyncFailure("Kestrune Sync: The connection timed out.");
  h.now += 100;
  peer.RecordSyncFailure("Kestrune Sync: The connection timed out.");
  EXPECT_EQ(h.host.log_lines.size(), 1u);
  EXPECT_EQ(peer.retry_after_epoch(), h.now + 30);
  EXPECT_EQ(peer.failure_count(), 2);
}

// A binding is remembered only if it is enabled and still has its api key. The remembered copy
// takes the host's current document identity.
TEST(DisconnectBindingTest, RemembersOnlyEnabledCompleteBindings) {
  EngineHarness h;
  auto peer = h.peer();
  h.host.document_identity = "/drawings/a.vwx";

  peer.RememberDisconnectBinding(MakeBinding(false));
  EXPECT_FALSE(peer.disconnect_binding());
  SyncBinding incomplete = MakeBinding(true);
  incomplete.api_key.clear();
  peer.RememberDisconnectBinding(incomplete);
  EXPECT_FALSE(peer.disconnect_binding());

  peer.RememberDisconnectBinding(MakeBinding(true));
  ASSERT_TRUE(peer.disconnect_binding());
  EXPECT_EQ(peer.disconnect_binding()->document_identity, "/drawings/a.vwx");

  // An enabled complete binding is used as it is; otherwise the remembered one.
  SyncBinding other = MakeBinding(true, "http://other:1");
  // An enabled, complete argument wins over the remembered binding.
  EXPECT_EQ(peer.BindingForDisconnect(other)->base_url, "http://other:1");
  // A disabled argument falls back to the remembered binding, which kept the default URL from
  // MakeBinding(true).
  EXPECT_EQ(peer.BindingForDisconnect(MakeBinding(false, "http://other:1"))->base_url,
            "http://sync.example:8080");
  peer.disconnect_binding().reset();
  // With nothing remembered and a disabled argument, no binding is returned.
  EXPECT_FALSE(peer.BindingForDisconnect(MakeBinding(false)));
}

// Constructing the engine makes no host call. Destroying it when no worker was started makes none
// either.
TEST(EngineObjectTest, ConstructionCallsNothingAndDestructionWithoutWorkerReturns) {
  EngineHarness h;
  EXPECT_EQ(h.host.TotalCallCount(), 0u);
  h.service.reset();
  EXPECT_EQ(h.host.TotalCallCount(), 0u);
}

// ShowLog makes exactly one host call and does nothing else to it.
TEST(EngineObjectTest, ShowLogForwardsToHost) {
  EngineHarness h;
  h.service->ShowLog();
  EXPECT_EQ(h.host.show_log_count, 1);
}

}  // namespace
}  // namespace LXSync
