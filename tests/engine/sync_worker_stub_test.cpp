// A worker run against the desktop stand-in over loopback: which requests a
// run sends in each situation, in which order, and how failures and
// cancellation end it. The run's body is executed on a thread of the test.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <utility>

#include "DesktopStub.h"
#include "EngineTestSupport.h"
#include "SyncServiceWorker.h"

namespace LXSync {
namespace {

using namespace testing_support;
using Testing::AdoptionState;
using Testing::DesktopRequestKind;
using Testing::DesktopStub;
using Testing::Fault;
using K = DesktopRequestKind;

class WorkerStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub.Start());
    stub.SetApplyWaitLimit(std::chrono::milliseconds(20));
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}}), MakeFixture("u2", 2, {{"Channel", "2"}})};
    h.host.field_names = {"Channel"};
    h.StoreBinding(stub.MakeBinding());
    h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now);
  }

  // Builds a run of `trigger`, executes its body here and returns the
  // parked result (not yet completed).
  SyncService::WorkerResult Run(const std::string& trigger) {
    Launch(trigger);
    h.launches.back().run(h.launches.back().request);
    std::optional<SyncService::WorkerResult> result = h.peer().TakeFinished();
    EXPECT_TRUE(result);
    h.peer().ForgetRun();
    return result ? *result : SyncService::WorkerResult{};
  }
  void Launch(const std::string& trigger) {
    h.peer().ForgetRun();
    h.launches.clear();
    stub.ClearRecords();
    ASSERT_TRUE(h.service->RunOnce(trigger));
    ASSERT_EQ(h.launches.size(), 1u);
  }
  // The kinds of the requests the stand-in received, discovery left out.
  std::vector<K> Sequence() const {
    std::vector<K> kinds;
    for (const auto& request : stub.Requests()) {
      if (request.kind != K::Discovery) kinds.push_back(request.kind);
    }
    return kinds;
  }
  // Runs `trigger` on a thread of the test, holds the request of `kind`,
  // cancels the run as stop, reset or closing would and releases the
  // request: the run must end cancelled, having sent exactly `sent`. The
  // cancelled result is kept in `cancelled`.
  void ExpectCancelledAt(const std::string& trigger, K kind, const std::vector<K>& sent) {
    stub.ClearFaults();
    stub.InjectFault(kind, Fault::Hold().Times(1));
    Launch(trigger);
    SyncService::WorkerRequest request = h.launches.back().request;
    std::thread worker(h.launches.back().run, request);
    ASSERT_TRUE(stub.WaitForHeld(1, std::chrono::seconds(30)));
    request.cancel_flag->store(true);
    stub.ReleaseHeld();
    worker.join();
    cancelled = h.peer().TakeFinished();
    const std::optional<SyncService::WorkerResult>& result = cancelled;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->error_message.empty());
    EXPECT_EQ(Sequence(), sent);
  }
  // Completes a successful run so that the drawing has a baseline.
  void EstablishBaseline() {
    SyncService::WorkerResult result = Run("start");
    ASSERT_TRUE(result.success) << result.error_message;
    h.peer().Park(result);
    h.peer().CompleteWorkerIfReady();
    ASSERT_TRUE(h.peer().baseline_ready());
  }

  DesktopStub stub;
  EngineHarness h{StandInClientSettings()};
  std::optional<SyncService::WorkerResult> cancelled;
};

TEST_F(WorkerStubTest, FirstObservationIsFullAndCommitsAcceptedCandidates) {
  const SyncService::WorkerResult result = Run("start");
  ASSERT_TRUE(result.success) << result.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::Observation, K::Commit, K::ApplyPull}));
  ASSERT_EQ(stub.Observations().size(), 1u);
  EXPECT_EQ(stub.Observations().back().observation_type, "full");
  EXPECT_EQ(stub.Observations().back().trigger, "start");
  EXPECT_EQ(stub.Observations().back().snapshot_hash, BuildSnapshotHash(h.host.fixtures));
  EXPECT_EQ(result.accepted_candidate_count, 2);
  EXPECT_FALSE(result.ack_sent);
  EXPECT_TRUE(stub.Violations().empty()) << ::testing::PrintToString(stub.Violations());
}

TEST_F(WorkerStubTest, UnchangedDrawingSendsADeltaWithoutCommit) {
  EstablishBaseline();
  const SyncService::WorkerResult result = Run("timer");
  ASSERT_TRUE(result.success) << result.error_message;
  EXPECT_FALSE(result.request.full_observation_requested);
  EXPECT_FALSE(result.request.no_baseline);
  EXPECT_FALSE(result.request.uid_set_changed);
  EXPECT_FALSE(result.handshake.requires_full_observation);
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::Observation, K::ApplyPull}));
  EXPECT_EQ(stub.Observations().back().observation_type, "delta");
  EXPECT_TRUE(stub.Observations().back().locally_changed_uids.empty());
}

TEST_F(WorkerStubTest, DueCatalogAndStoredAckGoFirst) {
  h.host.settings["known_field_catalog_last_sync_epoch"] = "0";
  h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
      R"({"session_id":"old","sync_run_id":"r","trigger":"apply_ack","acks":[]})";
  const SyncService::WorkerResult result = Run("manual");
  ASSERT_TRUE(result.success) << result.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::ApplyAck, K::FieldCatalog, K::Observation,
                                        K::Commit, K::ApplyPull}));
  EXPECT_TRUE(result.ack_sent);
  EXPECT_TRUE(result.catalog_updated);
  EXPECT_EQ(stub.Catalogs().at(0).fields, std::vector<std::string>{"Channel"});
}

TEST_F(WorkerStubTest, ApplyWaitPullsOnlyWhenInstructionsAreAvailable) {
  SyncService::WorkerResult idle = Run("apply_wait");
  ASSERT_TRUE(idle.success) << idle.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::ApplyWait}));
  EXPECT_TRUE(idle.apply_fixtures.empty());

  stub.SetFieldMapping({{"channel", "Channel"}});
  h.StoreBinding([&] {
    SyncBinding binding = stub.MakeBinding();
    binding.vw_field_mapping = {{"channel", "Channel"}};
    return binding;
  }());
  const std::string id = stub.QueueUpdateFields("u1", {{"Channel", "9"}});
  const SyncService::WorkerResult busy = Run("apply_wait");
  ASSERT_TRUE(busy.success) << busy.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::ApplyWait, K::ApplyPull}));
  ASSERT_EQ(busy.apply_fixtures.size(), 1u);
  EXPECT_EQ(busy.apply_fixtures[0].instruction_id, id);
  EXPECT_EQ(busy.apply_fixtures[0].key_values, (StringMap{{"channel", "9"}}));
}

// The completion spaces the next wait by when this one began and ended: an
// "apply_wait" run reports both, also when an adoption that is not applying
// leaves it nothing to wait for; other runs and a failed wait report none.
TEST_F(WorkerStubTest, ApplyWaitRunReportsWhenItsWaitBeganAndEnded) {
  const auto reported = [&](const char* trigger) {
    SCOPED_TRACE(trigger);
    const SyncService::WorkerResult result = Run(trigger);
    EXPECT_TRUE(result.success) << result.error_message;
    // The harness's monotonic clock stands still.
    EXPECT_EQ(result.wait_began.has_value(), result.wait_ended.has_value());
    return result.wait_began == h.monotonic && result.wait_ended == h.monotonic;
  };
  EXPECT_TRUE(reported("apply_wait"));
  EXPECT_FALSE(reported("apply_ack"));
  stub.SetAdoption(AdoptionState::InventoryStaged, "adoption-7");
  EXPECT_TRUE(reported("apply_wait"));
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake}));
  stub.SetAdoption(AdoptionState::None, "");

  stub.InjectFault(K::ApplyWait, Fault::Status(500));
  const SyncService::WorkerResult failed = Run("apply_wait");
  EXPECT_FALSE(failed.success);
  EXPECT_FALSE(failed.wait_ended.has_value());
}

TEST_F(WorkerStubTest, NonObservingTriggersPullAtOnce) {
  for (const char* trigger : {"apply_ack", "document_open", "document_activate"}) {
    SCOPED_TRACE(trigger);
    const SyncService::WorkerResult result = Run(trigger);
    ASSERT_TRUE(result.success) << result.error_message;
    EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::ApplyPull}));
  }
}

TEST_F(WorkerStubTest, ChangedMappingSkipsTheObservation) {
  h.host.settings["known_field_catalog_last_sync_epoch"] = "0";
  stub.SetFieldMapping({{"channel", "Channel"}});
  const SyncService::WorkerResult result = Run("start");
  ASSERT_TRUE(result.success) << result.error_message;
  EXPECT_TRUE(result.field_mapping_changed);
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::FieldCatalog, K::ApplyPull}));
  EXPECT_EQ(result.binding.vw_field_mapping, (StringMap{{"channel", "Channel"}}));
}

TEST_F(WorkerStubTest, AdoptionBranches) {
  h.host.settings["known_field_catalog_last_sync_epoch"] = "0";  // due, but not sent
  stub.SetAdoption(AdoptionState::InventoryRequired, "adoption-7");
  SyncService::WorkerResult staged = Run("timer");
  ASSERT_TRUE(staged.success) << staged.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::Inventory}));
  EXPECT_TRUE(staged.inventory_staged);
  EXPECT_EQ(stub.Inventories().at(0).adoption_id, "adoption-7");

  stub.SetAdoption(AdoptionState::Applying, "adoption-7");
  const SyncService::WorkerResult applying = Run("timer");
  ASSERT_TRUE(applying.success) << applying.error_message;
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake, K::ApplyPull}));

  stub.SetAdoption(AdoptionState::InventoryStaged, "adoption-7");
  const SyncService::WorkerResult waiting = Run("timer");
  ASSERT_TRUE(waiting.success) << waiting.error_message;
  EXPECT_TRUE(waiting.adoption_active);
  EXPECT_EQ(Sequence(), (std::vector<K>{K::Handshake}));
}

TEST_F(WorkerStubTest, FailuresCarryTheClientSentence) {
  stub.InjectFault(K::Observation, Fault::Status(500));
  SyncService::WorkerResult result = Run("manual");
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error_message, "Kestrune Sync: The sync service is temporarily unavailable.");
  EXPECT_FALSE(result.handshake.session_id.empty());  // what came before stays

  stub.ClearFaults();
  stub.InjectFault(K::ApplyAck, Fault::Status(404));
  h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
      R"({"acks":[]})";
  result = Run("manual");
  EXPECT_FALSE(result.ack_sent);
  EXPECT_EQ(result.error_message, "Kestrune Sync: Could not confirm the applied changes.");
}

// A service that refuses the stored acknowledgement's body (not the session)
// must not stop every later run at that step.
TEST_F(WorkerStubTest, RefusedAcknowledgementBodyLetsTheRunGoOn) {
  for (const int status : {400, 413, 415, 422}) {
    SCOPED_TRACE(status);
    stub.ClearFaults();
    stub.InjectFault(K::ApplyAck, Fault::Status(status));
    h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
        R"({"acks":[]})";
    const SyncService::WorkerResult result = Run("manual");
    ASSERT_TRUE(result.success) << result.error_message;
    EXPECT_TRUE(result.ack_refused);
    EXPECT_FALSE(result.ack_sent);
    const std::vector<K> sent = Sequence();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], K::Handshake);
    EXPECT_EQ(sent[1], K::ApplyAck);
    EXPECT_EQ(sent[2], K::Observation);
    EXPECT_EQ(sent.back(), K::ApplyPull);
  }
}

// A service that lists an update, a creation and a deletion each twice in
// every pull answer.
class ListedTwiceTest : public WorkerStubTest {
 protected:
  void SetUp() override {
    WorkerStubTest::SetUp();
    EstablishBaseline();
    Testing::InstructionSpec update;
    update.vectorworks_uid = "u1";
    update.values = {{"Channel", "9"}};
    Testing::InstructionSpec create;
    create.operation = "create_object";
    create.vectorworks_uid = "new-ks-7";
    create.kestrune_fixture_id = "ks-7";
    create.symbol_name = "Spot";
    create.values = {{"Channel", "70"}};
    Testing::InstructionSpec remove;
    remove.operation = "delete_object";
    remove.vectorworks_uid = "u2";
    for (Testing::InstructionSpec spec : {update, create, remove}) {
      spec.copies_per_pull = 2;
      ids.push_back(stub.QueueInstruction(std::move(spec)));
    }
  }
  // Completes a run that pulled the batch: each instruction is applied once.
  void ExpectAppliedOnce(const SyncService::WorkerResult& pulled) {
    ASSERT_TRUE(pulled.success) << pulled.error_message;
    EXPECT_EQ(pulled.instructions.size(), ids.size());
    h.peer().Park(pulled);
    h.peer().CompleteWorkerIfReady();
    ASSERT_EQ(h.host.applied_batches.size(), 1u);
    std::vector<std::string> applied;
    for (const FixturePayload& fixture : h.host.applied_batches[0]) applied.push_back(fixture.instruction_id);
    EXPECT_EQ(applied, ids);
  }
  // Runs "apply_ack", which sends the stored acknowledgement: every
  // instruction has had exactly `statuses` acknowledged so far.
  SyncService::WorkerResult ExpectAcknowledged(const std::vector<std::string>& statuses) {
    SyncService::WorkerResult result = Run("apply_ack");
    EXPECT_TRUE(result.ack_sent) << result.error_message;
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      std::vector<std::string> received;
      for (const Testing::AckRecord& ack : stub.Acks()) {
        if (ack.instruction_id == id) received.push_back(ack.status);
      }
      EXPECT_EQ(received, statuses);
    }
    EXPECT_TRUE(stub.Violations().empty()) << ::testing::PrintToString(stub.Violations());
    return result;
  }

  std::vector<std::string> ids;
};

// The change is applied once and acknowledged with its own result, not as
// an instruction without one.
TEST_F(ListedTwiceTest, AppliedOnceAndAcknowledgedApplied) {
  ExpectAppliedOnce(Run("apply_ack"));
  ExpectAcknowledged({"applied"});
  EXPECT_EQ(stub.PendingInstructionCount(), 0u);
}

// Deferred because the drawing changed during the run: one "deferred" row
// each, and the batch is applied when it is offered again.
TEST_F(ListedTwiceTest, DeferredOnceThenAppliedWhenOfferedAgain) {
  const SyncService::WorkerResult pulled = Run("apply_ack");
  ASSERT_TRUE(pulled.success) << pulled.error_message;
  ++h.peer().change_sequence();  // an edit while the run was in flight
  h.peer().Park(pulled);
  h.peer().CompleteWorkerIfReady();
  EXPECT_TRUE(h.host.applied_batches.empty());

  ExpectAppliedOnce(ExpectAcknowledged({"deferred"}));  // that run pulls the batch again
  ExpectAcknowledged({"deferred", "applied"});
  EXPECT_EQ(stub.PendingInstructionCount(), 0u);
}

// A drawing synced with the mapping channel -> "Channel" whose stored
// acknowledgement the service refuses once. Extraction reads the mapped
// fields only, as the host does.
class RefusedAckTest : public WorkerStubTest {
 protected:
  void SetUp() override {
    WorkerStubTest::SetUp();
    h.host.extract_hook = [](const StringMap& mapping, const std::vector<std::string>&) {
      const std::map<std::string, StringMap> devices = {
          {"u1", {{"Channel", "1"}, {"Purpose", "Wash"}}},
          {"u2", {{"Channel", "2"}, {"Purpose", "Spot"}}}};
      std::vector<FixturePayload> fixtures;
      for (const auto& [uid, values] : devices) {
        FixturePayload fixture = MakeFixture(uid, std::stoi(values.at("Channel")));
        for (const auto& entry : mapping) fixture.fields[entry.second] = values.at(entry.second);
        fixtures.push_back(std::move(fixture));
      }
      return fixtures;
    };
    stub.SetFieldMapping({{"channel", "Channel"}});
    SyncBinding binding = stub.MakeBinding();
    binding.vw_field_mapping = {{"channel", "Channel"}};
    h.StoreBinding(binding);
    EstablishBaseline();
    h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
        R"({"acks":[]})";
    stub.InjectFault(K::ApplyAck, Fault::Status(400).Times(1));
  }
  void Complete(const SyncService::WorkerResult& result) {
    h.peer().Park(result);
    h.peer().CompleteWorkerIfReady();
  }
  // Ticks through the back-off (nothing may start) and then once at its end;
  // returns the triggers of the runs that Tick started then.
  std::vector<std::string> TicksThroughTheBackOff() {
    h.launches.clear();
    const std::int64_t end = h.peer().retry_after_epoch();
    EXPECT_EQ(end, h.now + 15);
    for (; h.now < end; h.now += 5) h.service->Tick();
    EXPECT_TRUE(h.launches.empty());
    h.now = end;
    h.service->Tick();
    return h.LaunchedTriggers();
  }
};

// The new mapping's forced full observation runs first after the back-off,
// and no run reports a device as changed only because the mapping changed.
TEST_F(RefusedAckTest, NewMappingIsObservedInFullFirstAfterTheBackOff) {
  stub.SetFieldMapping({{"channel", "Channel"}, {"purpose", "Purpose"}});
  const SyncService::WorkerResult refused = Run("timer");
  ASSERT_TRUE(refused.success) << refused.error_message;
  ASSERT_TRUE(refused.ack_refused);
  ASSERT_TRUE(refused.field_mapping_changed);
  Complete(refused);
  EXPECT_EQ(h.peer().failure_count(), 1);

  // A run that passes the back-off compares against the states stored under
  // the old mapping.
  h.launches.clear();
  ASSERT_TRUE(h.service->RunOnce("manual"));
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_TRUE(h.LastRequest().locally_changed_uids.empty());
  EXPECT_EQ(h.LastRequest().trigger, "manual");
  h.peer().ForgetRun();

  const std::vector<std::string> after = TicksThroughTheBackOff();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], "field_mapping_refresh");
  const std::size_t observed = stub.Observations().size();
  h.launches[0].run(h.launches[0].request);
  ASSERT_EQ(stub.Observations().size(), observed + 1);
  EXPECT_EQ(stub.Observations().back().trigger, "field_mapping_refresh");
  EXPECT_EQ(stub.Observations().back().observation_type, "full");
  EXPECT_TRUE(stub.Observations().back().locally_changed_uids.empty());
}

// The acknowledgement of the instructions that the refused run applied goes
// with the first run after the back-off; an edit during the back-off is
// still held back by it.
TEST_F(RefusedAckTest, AppliedInstructionsAreAcknowledgedFirstAfterTheBackOff) {
  const std::string id = stub.QueueUpdateFields("u1", {{"Channel", "9"}});
  const SyncService::WorkerResult refused = Run("timer");
  ASSERT_TRUE(refused.success) << refused.error_message;
  ASSERT_TRUE(refused.ack_refused);
  ASSERT_EQ(refused.instructions.size(), 1u);
  Complete(refused);
  ASSERT_EQ(h.host.applied_batches.size(), 1u);

  h.service->NotifyDocumentMayHaveChanged("vw_edit");
  const std::vector<std::string> after = TicksThroughTheBackOff();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], "apply_ack");
  h.launches[0].run(h.launches[0].request);
  ASSERT_TRUE(stub.AckFor(id).has_value());
  EXPECT_EQ(stub.AckFor(id)->status, "applied");
}

// A run that fails after its acknowledgement was refused logs both, as one
// failure, and the same pair again logs nothing more.
TEST_F(RefusedAckTest, RefusalIsLoggedAlsoWhenTheRunThenFails) {
  const std::string refused =
      "Kestrune Sync: The desktop application refused the confirmation of applied changes.";
  const std::string unavailable = "Kestrune Sync: The sync service is temporarily unavailable.";
  stub.InjectFault(K::Observation, Fault::Status(500));
  const std::size_t lines_before = h.LogMessages().size();
  for (const int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    stub.InjectFault(K::ApplyAck, Fault::Status(400).Times(1));
    h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
        R"({"acks":[]})";
    const SyncService::WorkerResult failed = Run("manual");
    ASSERT_FALSE(failed.success);
    ASSERT_TRUE(failed.ack_refused);
    Complete(failed);
    EXPECT_EQ(h.peer().failure_count(), failures);
    const std::vector<std::string> lines = h.LogMessages();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()),
              (std::vector<std::string>{refused + " Retrying in 15 seconds.",
                                        unavailable + " Retrying in 15 seconds."}));
  }
}

TEST_F(WorkerStubTest, CancellationDuringEachRequestEndsTheRunCancelled) {
  h.host.settings["known_field_catalog_last_sync_epoch"] = "0";
  h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding())] =
      R"({"acks":[]})";
  const std::vector<K> order = {K::Handshake, K::ApplyAck, K::FieldCatalog,
                                K::Observation, K::Commit,  K::ApplyPull};
  for (std::size_t step = 0; step < order.size(); ++step) {
    SCOPED_TRACE(Testing::DesktopRequestKindName(order[step]));
    // A changed device, so that the show accepts a candidate to commit.
    h.host.fixtures[0].fields["Channel"] = "1" + std::to_string(step);
    ExpectCancelledAt("manual", order[step], std::vector<K>(order.begin(), order.begin() + step + 1));
  }
}

TEST_F(WorkerStubTest, CancellationDuringTheWaitAndTheInventory) {
  {
    SCOPED_TRACE("wait");
    stub.QueueUpdateFields("u1", {{"Channel", "9"}});  // the wait would lead to a pull
    ExpectCancelledAt("apply_wait", K::ApplyWait, {K::Handshake, K::ApplyWait});
  }
  {
    SCOPED_TRACE("inventory");
    stub.SetAdoption(AdoptionState::InventoryRequired, "adoption-7");
    ExpectCancelledAt("timer", K::Inventory, {K::Handshake, K::Inventory});
    // Stopped right after the inventory: the run does not report it staged.
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->inventory_staged);
  }
}

}  // namespace
}  // namespace LXSync
