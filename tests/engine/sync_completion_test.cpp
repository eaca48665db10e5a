// Completion of a run on the host thread, and the host-verification hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "EngineTestSupport.h"
#include "SyncServiceApply.h"

namespace LXSync {
namespace {

using namespace testing_support;
using WorkerResult = SyncService::WorkerResult;

constexpr const char* kNotApplied =
    "Kestrune Sync: Some changes could not be applied. Review Sync Status in Kestrune.";
constexpr const char* kNeedsReview = "Kestrune Sync: Some changes need review in Kestrune.";

V2ApplyInstruction MakeInstruction(const std::string& id, const std::string& uid) {
  V2ApplyInstruction instruction;
  instruction.instruction_id = id;
  instruction.vectorworks_uid = uid;
  instruction.fixture.vectorworks_uid = uid;
  instruction.fixture.values = {{"Channel", "7"}};
  return instruction;
}

// A host apply that first does what the host may do from inside the call
// (deliver a notification, switch drawings), then applies every fixture.
FakeVWHost::ApplyHook ApplyEverythingAfter(std::function<void()> inside) {
  return [inside = std::move(inside)](const std::vector<FixturePayload>& fixtures) {
    inside();
    ApplyResult applied;
    for (const auto& fixture : fixtures) {
      applied.rows.push_back(BuildApplyRowResult(fixture, "applied", "", {}, ""));
      ++applied.applied_total;
    }
    return applied;
  };
}

// Binds the harness's drawing to a show, switches sync on and launches a
// "manual" run (it observes, so its completion would save fixture states);
// gives its successful result with one pulled instruction "i1" for the
// device "u1", and in `ack_key` the key of the run's acknowledgement.
WorkerResult BoundRunWithOneInstruction(EngineHarness& h, std::string& ack_key) {
  h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}})};
  h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now);
  h.StoreBinding(MakeBinding(true));
  ack_key = DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding());
  EXPECT_TRUE(h.service->RunOnce("manual"));
  WorkerResult result = h.SuccessFor(h.LastRequest());
  const V2ApplyInstruction instruction = MakeInstruction("i1", "u1");
  FixturePayload fixture = instruction.fixture;
  fixture.instruction_id = "i1";
  result.apply_fixtures = {fixture};
  result.instructions = {instruction};
  result.pull.instructions = result.instructions;
  return result;
}

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}})};
    h.StoreBinding(MakeBinding(true));
    h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now);
  }

  // Launches a run of `trigger` and returns a successful result for it.
  WorkerResult Launch(const std::string& trigger) {
    h.peer().ForgetRun();
    h.launches.clear();
    EXPECT_TRUE(h.service->RunOnce(trigger));
    EXPECT_EQ(h.launches.size(), 1u);
    return h.SuccessFor(h.LastRequest());
  }

  // Adds pulled instructions with their prepared fixtures.
  static void AddInstructions(WorkerResult& result, std::vector<V2ApplyInstruction> instructions) {
    for (const auto& instruction : instructions) {
      FixturePayload fixture = instruction.fixture;
      fixture.instruction_id = instruction.instruction_id;
      result.apply_fixtures.push_back(fixture);
    }
    result.instructions = std::move(instructions);
    result.pull.instructions = result.instructions;
  }

  std::string AckKey() { return DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding()); }

  // Parks and completes the result as the next Tick would.
  void Complete(WorkerResult result) {
    h.peer().Park(std::move(result));
    h.peer().CompleteWorkerIfReady();
  }

  EngineHarness h;
};

TEST_F(CompletionTest, CancelledOrStaleResultsChangeNothing) {
  for (int stale = 0; stale < 2; ++stale) {
    WorkerResult result = Launch("manual");
    result.success = false;
    result.error_message = "Kestrune Sync: boom";
    if (stale) {
      h.peer().run_generation() += 1;
    } else {
      result.cancelled = true;
    }
    h.host.ClearCalls();
    Complete(result);
    EXPECT_EQ(h.host.TotalCallCount(), 0u);
    EXPECT_EQ(h.peer().failure_count(), 0);
    EXPECT_FALSE(h.peer().has_pending_trigger());
  }
}

// Puts another drawing in front of the harness's one: one with a path of its
// own, or another drawing without a path, which has the same identity and the
// same saved settings but its own data store (here one with a GUID of its own).
void BringAnotherDrawingToTheFront(EngineHarness& h, bool unsaved) {
  h.host.document_instance = FakeVWHost::NewDrawingInstance();
  if (unsaved) {
    h.host.portable_settings = {{"document_guid", "vwdoc-second"}, {"portable_version", "1"}};
  } else {
    // Another file, with a data store of its own (the same store under a
    // new path would be this drawing's first save).
    h.host.document_identity = "/other/drawing.vwx";
    h.host.portable_settings = {{"document_guid", "vwdoc-other-file"},
                                {"last_document_identity", "/other/drawing.vwx"},
                                {"portable_version", "1"}};
  }
}

TEST(CompletionDropTest, ChangedDocumentDropsResultWithInfo) {
  for (const bool unsaved : {false, true}) {
    SCOPED_TRACE(unsaved ? "another drawing without a path" : "another file");
    EngineHarness h;
    h.StoreBinding(MakeBinding(true));
    ASSERT_TRUE(h.service->RunOnce("manual"));
    WorkerResult result = h.SuccessFor(h.LastRequest());
    BringAnotherDrawingToTheFront(h, unsaved);
    const auto settings_before = h.host.settings;
    const auto store_before = h.host.portable_settings;
    h.peer().Park(std::move(result));
    h.peer().CompleteWorkerIfReady();
    ASSERT_EQ(h.host.log_lines.size(), 1u);
    EXPECT_EQ(h.host.log_lines[0].message,
              "Kestrune Sync canceled because the document or settings changed.");
    EXPECT_EQ(h.host.log_lines[0].severity, AlertSeverity::Info);
    EXPECT_FALSE(h.peer().baseline_ready());
    EXPECT_EQ(h.host.settings, settings_before);
    EXPECT_EQ(h.host.portable_settings, store_before);
  }
}

// Two drawings without a path share the identity "active-document" and its
// saved settings, each with its own data store. The second one comes to the
// front inside the first one's apply: the run is void, the second drawing's
// data store and the settings stay as they were (no connection, GUID or
// identity of the first drawing goes into it), and what was applied is
// acknowledged under the first drawing's binding and sent by its next run.
TEST(TwoUnsavedDrawingsTest, SecondDrawingInFrontDuringTheApplyKeepsItsOwnData) {
  using Store = std::map<std::string, std::string>;
  const Store second_stores[] = {
      {},                                                             // never bound
      {{"document_guid", "vwdoc-second"}, {"portable_version", "1"}},  // bound once, reset
  };
  for (const Store& second_store : second_stores) {
    SCOPED_TRACE(second_store.empty() ? "empty data store" : "data store with its own GUID");
    EngineHarness h;
    ASSERT_EQ(h.host.document_identity, "active-document");
    std::string ack_key;
    WorkerResult result = BoundRunWithOneInstruction(h, ack_key);
    const Store first_store = h.host.portable_settings;
    const std::string first_guid = first_store.at("document_guid");

    Store in_front = second_store;
    std::string other_instance = FakeVWHost::NewDrawingInstance();
    h.host.apply_hook = ApplyEverythingAfter([&] {
      std::swap(h.host.portable_settings, in_front);  // the second drawing is in front
      std::swap(h.host.document_instance, other_instance);
      h.service->NotifyDocumentActivated();
    });
    const auto settings_before = h.host.settings;
    const auto credentials_before = h.credentials.entries;
    h.peer().Park(std::move(result));
    h.service->Tick();

    EXPECT_EQ(h.host.applied_batches.size(), 1u);
    EXPECT_EQ(h.host.portable_settings, second_store);
    EXPECT_EQ(in_front, first_store);
    for (const auto& [key, value] : h.host.settings) {
      if (key == ack_key) continue;
      const auto before = settings_before.find(key);
      EXPECT_TRUE(before != settings_before.end() && before->second == value) << key;
    }
    EXPECT_EQ(h.credentials.entries, credentials_before);
    const std::string ack = h.host.settings[ack_key];
    EXPECT_NE(ack.find("\"i1\""), std::string::npos) << ack;
    EXPECT_NE(h.peer().pending_trigger(), "apply_ack");

    // A run the second drawing started there ends while the first one is back
    // in front; it is not the first drawing's and changes nothing of it.
    if (h.launches.size() > 1) h.peer().Park(h.SuccessFor(h.LastRequest()));
    std::swap(h.host.portable_settings, in_front);
    std::swap(h.host.document_instance, other_instance);
    h.service->NotifyDocumentActivated();
    EXPECT_EQ(h.host.portable_settings, first_store);
    EXPECT_EQ(in_front, second_store);
    ASSERT_GE(h.launches.size(), 2u);
    EXPECT_EQ(h.LastRequest().trigger, "document_activate");
    EXPECT_EQ(h.LastRequest().binding.document_guid, first_guid);
    EXPECT_EQ(h.LastRequest().pending_ack_payload, ack);
  }
}

// Another drawing comes to the front while the host applies, and the host
// tells the engine from inside that call: the run belongs to the first
// drawing and must not bind the other one or start a run for it.
TEST_F(CompletionTest, DrawingSwitchDuringTheApplyDropsTheResult) {
  WorkerResult result = Launch("manual");  // observes: its completion would save states
  AddInstructions(result, {MakeInstruction("i1", "u1")});
  const std::string own_ack_key = AckKey();
  const std::string own = h.host.document_identity;
  const std::string other = "/drawings/other.vwx";
  const auto own_store = h.host.portable_settings;
  const std::string own_instance = h.host.document_instance;
  h.host.apply_hook = ApplyEverythingAfter([&] {
    h.host.document_identity = other;
    h.host.portable_settings.clear();  // the other drawing's own, empty
    h.host.document_instance = FakeVWHost::NewDrawingInstance();
    h.service->NotifyDocumentActivated();
  });
  h.peer().Park(std::move(result));
  h.service->Tick();

  EXPECT_EQ(h.host.applied_batches.size(), 1u);
  const std::vector<std::string> log = h.LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      std::string("Kestrune Sync canceled because the document or settings changed.")),
            log.end());
  EXPECT_FALSE(h.LoadBinding().enabled);
  const std::string other_hash = DocumentBindingStore::HashDocId(other);
  for (const auto& [key, value] : h.host.settings) {
    EXPECT_EQ(key.find(other_hash), std::string::npos) << key;
  }
  EXPECT_EQ(h.credentials.entries.count("config_blob__doc__" + other_hash), 0u);
  EXPECT_EQ(h.launches.size(), 1u);  // no run for the other drawing
  // What was applied to the first drawing is acknowledged under its binding,
  // and its next run sends it.
  const std::string ack = h.host.settings[own_ack_key];
  EXPECT_NE(ack.find("\"i1\""), std::string::npos) << ack;
  h.host.document_identity = own;
  h.host.portable_settings = own_store;
  h.host.document_instance = own_instance;
  h.service->NotifyDocumentActivated();
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.LastRequest().trigger, "document_activate");
  EXPECT_EQ(h.LastRequest().pending_ack_payload, ack);
}

// The host tells the engine, from inside the apply, that a drawing was
// activated. The run's own drawing, provably so (the same open drawing as the
// host tells them apart, or, where it cannot, its path and the GUID inside
// it), keeps the run: it completes, its acknowledgement is stored and the
// next run sends it. Another open drawing voids the run: only its
// acknowledgement is stored, under the run's binding. (Where the host cannot
// tell open drawings apart, an untitled drawing owns no settings and so has
// no run.)
TEST(ReentrantActivationTest, KeepsTheRunOnlyForItsOwnDrawing) {
  struct Case {
    const char* name;
    const char* identity;
    const char* guid_in_front;  // null: the drawing's own data store
    bool another_open_drawing;
    bool host_tells_drawings_apart;
    bool keeps;
  };
  const Case cases[] = {
      {"the run's drawing", "/drawings/own.vwx", nullptr, false, true, true},
      {"another drawing at the same path", "/drawings/own.vwx", "vwdoc-replaced", true, true, false},
      {"another drawing of the same path and GUID", "/drawings/own.vwx", nullptr, true, true, false},
      {"the run's drawing without a path", "active-document", nullptr, false, true, true},
      {"another drawing without a path", "active-document", nullptr, true, true, false},
      {"the run's drawing, told apart by its GUID", "/drawings/own.vwx", nullptr, false, false,
       true},
      {"another GUID at the same path, no drawings told apart", "/drawings/own.vwx",
       "vwdoc-replaced", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.host.document_identity = c.identity;
    if (!c.host_tells_drawings_apart) h.host.document_instance.clear();
    std::string ack_key;
    WorkerResult result = BoundRunWithOneInstruction(h, ack_key);
    h.host.apply_hook = ApplyEverythingAfter([&] {
      if (c.guid_in_front) h.host.portable_settings["document_guid"] = c.guid_in_front;
      if (c.another_open_drawing) h.host.document_instance = FakeVWHost::NewDrawingInstance();
      h.service->NotifyDocumentActivated();
    });
    h.peer().Park(std::move(result));
    h.service->Tick();

    const std::string ack = h.host.settings[ack_key];
    EXPECT_NE(ack.find("\"i1\""), std::string::npos) << ack;
    const std::string states_key =
        "fixture_states__doc__" + DocumentBindingStore::HashDocId(c.identity);
    EXPECT_EQ(h.host.settings[states_key].find("u1") != std::string::npos, c.keeps);
    if (c.keeps) {
      EXPECT_TRUE(h.host.log_lines.empty()) << ::testing::PrintToString(h.LogMessages());
      // The same Tick starts the observation that follows an activation; it
      // sends the stored acknowledgement.
      ASSERT_EQ(h.launches.size(), 2u);
      EXPECT_EQ(h.LastRequest().trigger, "document_activate_ready");
      EXPECT_EQ(h.LastRequest().pending_ack_payload, ack);
    }
  }
}

// Whatever drops a run once its instructions are in the drawing, their
// acknowledgement is stored under the run's own binding, and nothing else of
// the run is saved.
TEST(DroppedRunTest, ApplyThenDropStoresOnlyTheAcknowledgement) {
  struct Case {
    const char* name;
    std::function<void(EngineHarness&)> inside_apply;
  };
  const Case cases[] = {
      {"stop", [](EngineHarness& h) { h.service->Stop(); }},
      {"reset", [](EngineHarness& h) { h.service->ResetConfiguration(); }},
      {"closing", [](EngineHarness& h) { h.service->NotifyDocumentClosing(); }},
      {"switch",
       [](EngineHarness& h) {
         h.host.document_identity = "/drawings/other.vwx";
         h.host.portable_settings = {{"portable_version", "1"}};  // another drawing's own
         h.host.document_instance = FakeVWHost::NewDrawingInstance();
         h.service->NotifyDocumentActivated();
       }},
      {"silent switch",
       [](EngineHarness& h) {
         h.host.document_identity = "/drawings/other.vwx";
         h.host.document_instance = FakeVWHost::NewDrawingInstance();
       }},
      {"silent switch to a drawing without a path",
       [](EngineHarness& h) {
         h.host.portable_settings = {{"portable_version", "1"}};
         h.host.document_instance = FakeVWHost::NewDrawingInstance();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}})};
    h.StoreBinding(MakeBinding(true));
    h.host.settings["known_field_catalog_last_sync_epoch"] = "0";  // the run uploads the catalog
    const std::string ack_key = DocumentBindingStore::AcknowledgementSettingKey(h.LoadBinding());
    ASSERT_TRUE(h.service->RunOnce("manual"));  // observes: its completion would save states
    WorkerResult result = h.SuccessFor(h.LastRequest());
    result.catalog_updated = true;
    V2ApplyInstruction instruction;
    instruction.instruction_id = "i1";
    instruction.vectorworks_uid = "u1";
    instruction.fixture.vectorworks_uid = "u1";
    result.instructions = {instruction};
    result.pull.instructions = result.instructions;
    FixturePayload fixture = instruction.fixture;
    fixture.instruction_id = "i1";
    result.apply_fixtures = {fixture};
    h.host.apply_hook = ApplyEverythingAfter([&] { c.inside_apply(h); });
    h.peer().Park(std::move(result));
    const auto settings_before = h.host.settings;
    h.peer().CompleteWorkerIfReady();

    const std::string ack = h.host.settings[ack_key];
    EXPECT_NE(ack.find("\"i1\""), std::string::npos) << ack;
    EXPECT_NE(ack.find("\"applied\""), std::string::npos) << ack;
    // Nothing else: no fixture states, no catalog stamp, no queued acknowledgement run.
    for (const auto& [key, value] : h.host.settings) {
      if (key == ack_key) continue;
      const auto before = settings_before.find(key);
      // Closing an untitled drawing without a first save also removes
      // the settings it owned.
      const bool written_by_command = std::string(c.name) == "stop" ||
                                      std::string(c.name) == "reset" ||
                                      std::string(c.name) == "closing";
      if (!written_by_command) {
        EXPECT_TRUE(before != settings_before.end() && before->second == value) << key;
      }
      EXPECT_EQ(key.rfind("fixture_states", 0) == 0 && !value.empty(), false) << key;
    }
    EXPECT_EQ(h.host.settings["known_field_catalog_last_sync_epoch"], "0");
    EXPECT_NE(h.peer().pending_trigger(), "apply_ack");
    EXPECT_EQ(h.launches.size(), 1u);
  }
}

TEST_F(CompletionTest, FailedRunClearsTheAckItSentAndBacksOff) {
  h.host.settings[AckKey()] = "stored-ack";
  WorkerResult result = Launch("timer");
  ASSERT_EQ(result.request.pending_ack_payload, "stored-ack");
  result.success = false;
  result.ack_sent = true;
  result.error_message = "Kestrune Sync: The sync service is temporarily unavailable.";
  Complete(result);
  EXPECT_EQ(h.host.settings[AckKey()], "");  // cleared (the fake writes the empty text)
  EXPECT_EQ(h.peer().failure_count(), 1);
  EXPECT_EQ(h.LogMessages(),
            (std::vector<std::string>{
                "Kestrune Sync: The sync service is temporarily unavailable. Retrying in 15 seconds."}));
}

// The service refused the stored acknowledgement: the completion clears it
// (the service offers the instructions again) and completes the run, but the
// run counts as failed for the back-off, also when it is deferred.
TEST_F(CompletionTest, RefusedAckIsClearedAndTheRunBacksOff) {
  const std::string refused =
      "Kestrune Sync: The desktop application refused the confirmation of applied changes.";
  h.host.settings[AckKey()] = "refused-ack";
  WorkerResult result = Launch("manual");
  ASSERT_EQ(result.request.pending_ack_payload, "refused-ack");
  result.ack_refused = true;
  Complete(result);
  EXPECT_EQ(h.host.settings[AckKey()], "");  // cleared (the fake writes the empty text)
  EXPECT_EQ(h.LoadBinding().fixture_states.count("u1"), 1u);
  EXPECT_EQ(h.peer().failure_count(), 1);
  EXPECT_EQ(h.peer().retry_after_epoch(), h.now + 15);
  EXPECT_EQ(h.host.clear_error_alert_count, 0);
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{refused + " Retrying in 15 seconds."});

  h.host.settings[AckKey()] = "refused-again";
  WorkerResult deferred = Launch("manual");  // passes the back-off
  deferred.ack_refused = true;
  h.peer().change_sequence() += 1;
  Complete(deferred);
  EXPECT_EQ(h.host.settings[AckKey()], "");
  EXPECT_EQ(h.peer().pending_trigger(), "vw_edit");
  EXPECT_EQ(h.peer().failure_count(), 2);
  EXPECT_EQ(h.peer().retry_after_epoch(), h.now + 30);
  EXPECT_EQ(h.LogMessages().size(), 1u);
}

TEST_F(CompletionTest, NewerStoredAckIsKept) {
  h.host.settings[AckKey()] = "old-ack";
  WorkerResult result = Launch("apply_ack");
  result.ack_sent = true;
  h.host.settings[AckKey()] = "newer-ack";
  Complete(result);
  EXPECT_EQ(h.host.settings[AckKey()], "newer-ack");
}

// The stored acknowledgement is kept under a key without the API key: after
// the desktop application issues a new key (and the user binds the drawing
// anew with it), the acknowledgement stored before is still sent first.
TEST_F(CompletionTest, StoredAckOutlivesANewApiKey) {
  WorkerResult result = Launch("manual");
  AddInstructions(result, {MakeInstruction("i1", "u1")});
  Complete(result);
  const std::string stored = h.host.settings[AckKey()];
  ASSERT_NE(stored.find("\"i1\""), std::string::npos) << stored;

  SyncBinding rebound = h.LoadBinding();
  rebound.api_key = "key-rotated";
  h.StoreBinding(rebound);
  WorkerResult next = Launch("apply_ack");
  EXPECT_EQ(next.request.pending_ack_payload, stored);
  next.ack_sent = true;
  Complete(next);
  EXPECT_EQ(h.host.settings[AckKey()], "");
}

// An earlier build kept the acknowledgement under a key that holds the API
// key: with that key unchanged it is found, sent and cleared; one stored
// under the present key goes first.
TEST_F(CompletionTest, AckStoredUnderTheEarlierKeyIsSentAndCleared) {
  const std::string earlier =
      DocumentBindingStore::RuntimeSettingKey(h.LoadBinding(), "pending_apply_ack");
  h.host.settings[earlier] = "earlier-ack";
  h.host.settings[AckKey()] = "present-ack";
  WorkerResult first = Launch("timer");
  EXPECT_EQ(first.request.pending_ack_payload, "present-ack");
  first.ack_sent = true;
  Complete(first);
  EXPECT_EQ(h.host.settings[AckKey()], "");
  EXPECT_EQ(h.host.settings[earlier], "earlier-ack");

  WorkerResult second = Launch("timer");
  EXPECT_EQ(second.request.pending_ack_payload, "earlier-ack");
  second.ack_sent = true;
  Complete(second);
  EXPECT_EQ(h.host.settings[earlier], "");
  EXPECT_EQ(Launch("timer").request.pending_ack_payload, "");

  // Refused by the service: cleared as well.
  h.host.settings[earlier] = "refused-earlier-ack";
  WorkerResult refused = Launch("timer");
  EXPECT_EQ(refused.request.pending_ack_payload, "refused-earlier-ack");
  refused.ack_refused = true;
  Complete(refused);
  EXPECT_EQ(h.host.settings[earlier], "");
}

TEST_F(CompletionTest, AppliedInstructionsStoreAckUnderPullRunIdAndQueueApplyAck) {
  WorkerResult result = Launch("apply_ack");
  AddInstructions(result, {MakeInstruction("i1", "u1")});
  result.pull.sync_run_id = "run-from-pull";
  Complete(result);
  ASSERT_EQ(h.host.applied_batches.size(), 1u);
  EXPECT_EQ(h.host.applied_batches[0][0].instruction_id, "i1");
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("run-from-pull"), std::string::npos) << ack;
  EXPECT_NE(ack.find("\"i1\""), std::string::npos) << ack;
  EXPECT_EQ(h.peer().pending_trigger(), "apply_ack");
  EXPECT_TRUE(h.host.log_lines.empty());
  EXPECT_EQ(h.host.clear_error_alert_count, 1);
}

TEST_F(CompletionTest, EditsDuringTheRunDeferEveryInstruction) {
  WorkerResult result = Launch("apply_ack");
  AddInstructions(result, {MakeInstruction("i1", "u1"), MakeInstruction("i2", "u2")});
  h.peer().change_sequence() += 1;
  h.peer().focus_pull_due_epoch() = h.now + 1;
  const std::int64_t last_sync_before = h.peer().last_sync_epoch();
  h.host.ClearCalls();
  Complete(result);
  EXPECT_TRUE(h.host.applied_batches.empty());
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("deferred"), std::string::npos) << ack;
  EXPECT_NE(ack.find("Document changed before apply; refresh the observation and retry."), std::string::npos);
  EXPECT_NE(ack.find(result.request.sync_run_id), std::string::npos);
  EXPECT_EQ(h.peer().pending_trigger(), "vw_edit");
  EXPECT_EQ(h.peer().focus_pull_due_epoch(), 0);
  EXPECT_EQ(h.peer().last_sync_epoch(), last_sync_before);
  EXPECT_EQ(h.host.CallCount("SetPortableDocumentSetting"), 0u);  // binding not saved

  // With nothing pulled, nothing is stored but "vw_edit" is still queued.
  h.host.settings.erase(AckKey());
  WorkerResult empty = Launch("apply_ack");
  h.peer().change_sequence() += 1;
  h.peer().has_pending_trigger() = false;
  h.peer().pending_trigger().clear();
  Complete(empty);
  EXPECT_EQ(h.host.settings.count(AckKey()), 0u);
  EXPECT_EQ(h.peer().pending_trigger(), "vw_edit");
}

TEST_F(CompletionTest, ObservingRunRecordsStatesAndBaseline) {
  h.now += 50;
  WorkerResult result = Launch("start");
  Complete(result);
  EXPECT_TRUE(h.peer().baseline_ready());
  EXPECT_EQ(h.peer().last_observation_epoch(), h.now);
  EXPECT_EQ(h.peer().last_sync_epoch(), h.now);
  const SyncBinding stored = h.LoadBinding();
  ASSERT_EQ(stored.fixture_states.count("u1"), 1u);
  const FixtureState& state = stored.fixture_states.at("u1");
  EXPECT_EQ(state.channel, 1);
  EXPECT_EQ(state.synced_at, std::to_string(h.now));
  EXPECT_EQ(state.field_signature, "Channel=1;");
  EXPECT_EQ(state.fields, (StringMap{{"channel", "1"}}));

  // A "timer" run does not touch the baseline flag.
  h.peer().baseline_ready() = false;
  Complete(Launch("timer"));
  EXPECT_FALSE(h.peer().baseline_ready());
}

TEST_F(CompletionTest, ChangedMappingForcesRefreshAndKeepsStates) {
  SyncBinding binding = MakeBinding(true);
  binding.fixture_states["old"] = FixtureState{};
  h.StoreBinding(binding);
  WorkerResult result = Launch("start");
  result.field_mapping_changed = true;
  result.binding.vw_field_mapping = {{"channel", "Channel"}};
  h.peer().QueuePendingSync("manual");
  Complete(result);
  EXPECT_EQ(h.peer().pending_trigger(), "field_mapping_refresh");
  EXPECT_FALSE(h.peer().baseline_ready());
  const SyncBinding stored = h.LoadBinding();
  EXPECT_EQ(stored.fixture_states.count("old"), 1u);
  EXPECT_EQ(stored.vw_field_mapping, (StringMap{{"channel", "Channel"}}));
}

// A successful run ends the back-off: the next failure waits 15 s again and
// is logged even when its text is the one logged before.
TEST_F(CompletionTest, SuccessResetsTheBackOffAndTheRepeatedText) {
  const std::string text = "Kestrune Sync: The sync service is temporarily unavailable.";
  auto fail = [&] {
    WorkerResult result = Launch("manual");  // passes the back-off
    result.success = false;
    result.error_message = text;
    Complete(result);
  };
  fail();
  fail();  // the same text again: not logged, longer wait
  EXPECT_EQ(h.peer().retry_after_epoch(), h.now + 30);
  Complete(Launch("manual"));
  EXPECT_EQ(h.peer().retry_after_epoch(), 0);
  fail();
  EXPECT_EQ(h.peer().retry_after_epoch(), h.now + 15);
  EXPECT_EQ(h.LogMessages(), (std::vector<std::string>{text + " Retrying in 15 seconds.",
                                                       text + " Retrying in 15 seconds."}));
}

// During a revision adoption an observing run stages the inventory: the
// stored states stay, the baseline is not set, and Tick then polls every 10 s.
TEST_F(CompletionTest, AdoptionRunKeepsStatesAndPollsEveryTenSeconds) {
  SyncBinding binding = MakeBinding(true);
  binding.fixture_states["old"] = FixtureState{};
  h.StoreBinding(binding);
  WorkerResult result = Launch("start");
  result.adoption_active = true;
  result.inventory_staged = true;
  Complete(result);
  const SyncBinding stored = h.LoadBinding();
  EXPECT_EQ(stored.fixture_states.size(), 1u);
  EXPECT_EQ(stored.fixture_states.count("old"), 1u);
  EXPECT_TRUE(h.peer().adoption_active());
  EXPECT_FALSE(h.peer().baseline_ready());
  EXPECT_EQ(h.LogMessages(),
            std::vector<std::string>{"Kestrune Sync: Revision inventory is ready for review in Kestrune."});

  h.launches.clear();
  h.now += 9;
  h.service->Tick();
  EXPECT_TRUE(h.launches.empty());
  h.now += 1;
  h.service->Tick();
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.LastRequest().trigger, "apply_wait");
}

// An observing run that reported the edits clears them, so the drawing goes
// back to polling for instructions.
TEST_F(CompletionTest, ObservingRunClearsLocalChangesAndPollingResumes) {
  h.peer().baseline_ready() = true;
  h.peer().local_changes_pending() = true;
  Complete(Launch("vw_edit"));
  EXPECT_FALSE(h.peer().local_changes_pending());
  h.launches.clear();
  h.service->Tick();
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.LastRequest().trigger, "apply_wait");
}

TEST_F(CompletionTest, ReviewBackOffAfterApplyWait) {
  struct Case {
    std::int32_t retry_after_ms;
    std::int64_t seconds;
  };
  for (const Case c : {Case{0, 1}, Case{1000, 1}, Case{1001, 2}, Case{1500, 2}, Case{30000, 30},
                       Case{2147483647, 2147484}, Case{-5000, 1}}) {
    SCOPED_TRACE(c.retry_after_ms);
    h.peer().retry_after_epoch() = 0;
    WorkerResult result = Launch("apply_wait");
    result.wait.apply_blocked_by_review = true;
    result.wait.retry_after_ms = c.retry_after_ms;
    Complete(result);
    EXPECT_EQ(h.peer().retry_after_epoch(), h.peer().last_sync_epoch() + c.seconds);
  }
}

TEST_F(CompletionTest, MessagesAtMostOne) {
  struct Case {
    std::int32_t conflicts;
    std::int32_t commit_errors;
    std::vector<std::string> statuses;
    std::uint64_t failed;
    const char* message;  // nullptr: none
  };
  const Case cases[] = {
      {1, 0, {"error"}, 1, kNeedsReview},
      {0, 1, {}, 0, kNotApplied},
      {0, 0, {"applied", "already_current", "deferred"}, 0, nullptr},
      {0, 0, {"partial"}, 0, kNotApplied},
      {0, 0, {"applied"}, 1, kNotApplied},
  };
  for (const Case& c : cases) {
    WorkerResult result = Launch("apply_ack");
    std::vector<V2ApplyInstruction> instructions;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      instructions.push_back(MakeInstruction("i" + std::to_string(i), "u1"));
    }
    AddInstructions(result, instructions);
    result.conflict_count = c.conflicts;
    result.commit_error_count = c.commit_errors;
    h.host.apply_hook = [&c](const std::vector<FixturePayload>& fixtures) {
      ApplyResult applied;
      for (std::size_t i = 0; i < fixtures.size(); ++i) {
        applied.rows.push_back(BuildApplyRowResult(fixtures[i], c.statuses[i], "", {}, ""));
      }
      applied.failed_total = c.failed;
      return applied;
    };
    h.host.log_lines.clear();
    Complete(result);
    if (c.message) {
      EXPECT_EQ(h.LogMessages(), std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(h.host.log_lines.empty());
    }
  }
}

TEST_F(CompletionTest, IdleApplyWaitRequeuesAndWritesNothing) {
  h.peer().baseline_ready() = true;
  Complete(Launch("apply_wait"));  // settles the stored binding
  WorkerResult result = Launch("apply_wait");
  result.wait.can_apply = true;
  h.host.ClearCalls();
  h.credentials.write_count = 0;
  Complete(result);
  EXPECT_EQ(h.peer().pending_trigger(), "apply_wait");
  EXPECT_EQ(h.host.CallCount("SetDocumentSetting"), 0u);
  EXPECT_EQ(h.host.CallCount("ClearDocumentSetting"), 0u);
  EXPECT_EQ(h.host.CallCount("SetPortableDocumentSetting"), 0u);
  EXPECT_EQ(h.host.CallCount("ClearPortableDocumentSettings"), 0u);
  EXPECT_EQ(h.credentials.write_count, 0);
  // Its check of the drawing reads nothing of the drawing's data.
  for (const char* name : {"cursor", "fixture_states", "vw_field_mapping", "vw_known_fields"}) {
    EXPECT_EQ(h.host.CallCount("GetDocumentSetting", name), 0u) << name;
  }

  // With local edits pending, polling stops.
  h.peer().has_pending_trigger() = false;
  h.peer().pending_trigger().clear();
  WorkerResult edited = Launch("apply_wait");
  edited.wait.can_apply = true;
  h.peer().local_changes_pending() = true;
  Complete(edited);
  EXPECT_FALSE(h.peer().has_pending_trigger());
}

// A run that observes nothing has no use for the stored fixture states: it
// never reads them (an idle poll stays as cheap at 10,000 devices as at 10),
// and a completion that saves the binding all the same keeps them to the byte.
TEST_F(CompletionTest, RunThatObservesNothingNeitherReadsNorLosesFixtureStates) {
  h.peer().baseline_ready() = true;
  Complete(Launch("manual"));  // records the drawing's fixture states
  std::string states_key;
  for (const auto& [key, value] : h.host.settings) {
    if (key.rfind("fixture_states", 0) == 0) states_key = key;
  }
  ASSERT_FALSE(states_key.empty());
  const std::string stored = h.host.settings[states_key];
  ASSERT_NE(stored.find("u1"), std::string::npos);

  for (const char* trigger : {"apply_wait", "apply_ack"}) {
    SCOPED_TRACE(trigger);
    h.peer().has_pending_trigger() = false;
    h.peer().pending_trigger().clear();
    h.host.ClearCalls();
    Complete(Launch(trigger));  // an idle run: nothing to save
    EXPECT_EQ(h.host.CallCount("GetDocumentSetting", "fixture_states"), 0u);

    h.peer().has_pending_trigger() = false;
    h.peer().pending_trigger().clear();
    WorkerResult result = Launch(trigger);
    result.binding.cursor = std::string("cursor after ") + trigger;  // so the binding is saved
    Complete(result);
    EXPECT_EQ(h.LoadBinding().cursor, std::string("cursor after ") + trigger);
    EXPECT_EQ(h.host.settings[states_key], stored);
  }
}

TEST_F(CompletionTest, AdoptionEndQueuesDocumentOpenReady) {
  h.peer().adoption_active() = true;
  Complete(Launch("apply_wait"));
  EXPECT_FALSE(h.peer().adoption_active());
  EXPECT_EQ(h.peer().pending_trigger(), "document_open_ready");
}

TEST_F(CompletionTest, FixtureStatesOfDevices) {
  FixturePayload plain = MakeFixture("a", std::nullopt, {{"Name", "x"}});
  FixturePayload first = MakeFixture("b", 1);
  FixturePayload second = MakeFixture("b", 2);
  second.absolute_address = 513;
  const auto states = SyncService::BuildFixtureStatesByUid({plain, first, second, MakeFixture("", 3)}, 99);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states.at("a").fields.empty());
  EXPECT_EQ(states.at("a").synced_at, "99");
  EXPECT_EQ(states.at("b").fields, (StringMap{{"channel", "2"}, {"absolute_address", "513"}}));
}

// ---- Host-verification hold ---------------------------------------------

class HoldTest : public CompletionTest {
 protected:
  // Completes a run with two creations that the host reports pending.
  void HoldTwoCreations() {
    WorkerResult result = Launch("apply_ack");
    AddInstructions(result, {MakeInstruction("c1", "new-1"), MakeInstruction("c2", "new-2")});
    h.host.apply_hook = [](const std::vector<FixturePayload>& fixtures) {
      ApplyResult applied;
      for (const auto& fixture : fixtures) {
        applied.rows.push_back(BuildApplyRowResult(fixture, "pending_geometry", "", {},
                                                   "created-" + fixture.instruction_id));
      }
      return applied;
    };
    Complete(result);
    ASSERT_TRUE(h.peer().pending_verification());
  }
  // A hold whose drawing is no longer in front at the next Tick is dropped
  // silently, before the time gate, keeping its acknowledgement.
  void ExpectChangedDrawingDropsTheHold(bool unsaved);
  // The host's answer to the next verification: status per instruction id.
  void AnswerWith(std::map<std::string, std::string> statuses, std::string created = "") {
    h.host.apply_hook = [statuses, created](const std::vector<FixturePayload>& fixtures) {
      ApplyResult applied;
      for (const auto& fixture : fixtures) {
        const auto it = statuses.find(fixture.instruction_id);
        applied.rows.push_back(BuildApplyRowResult(
            fixture, it == statuses.end() ? "pending_geometry" : it->second, "checked", {}, created));
      }
      return applied;
    };
  }
};

TEST_F(HoldTest, NoPendingRowIsNotHeld) {
  WorkerResult result = Launch("apply_ack");
  AddInstructions(result, {MakeInstruction("i1", "u1")});
  Complete(result);
  EXPECT_FALSE(h.peer().pending_verification());
  EXPECT_EQ(h.peer().pending_trigger(), "apply_ack");
}

TEST_F(HoldTest, GateMergeAndFinish) {
  HoldTwoCreations();
  const std::size_t batches = h.host.applied_batches.size();
  h.service->Tick();  // before next_check: nothing submitted
  EXPECT_EQ(h.host.applied_batches.size(), batches);
  EXPECT_TRUE(h.service->RunOnce("vw_edit"));  // a hold only queues
  EXPECT_EQ(h.launches.size(), 1u);

  h.monotonic += std::chrono::milliseconds(100);
  AnswerWith({{"c1", "applied"}});
  h.service->Tick();
  ASSERT_EQ(h.host.applied_batches.size(), batches + 1);
  const auto& retry = h.host.applied_batches.back();
  ASSERT_EQ(retry.size(), 2u);
  EXPECT_TRUE(retry[0].verify_only);
  EXPECT_EQ(retry[0].vectorworks_uid, "created-c1");
  ASSERT_TRUE(h.peer().pending_verification());
  const auto& rows = h.peer().pending_verification()->apply_result.rows;
  EXPECT_EQ(rows[0].status, "applied");
  EXPECT_EQ(rows[0].vectorworks_uid, "new-1");          // keeps its own UUID
  EXPECT_EQ(rows[0].created_vectorworks_uid, "created-c1");  // and its created UUID
  EXPECT_EQ(rows[1].status, "pending_geometry");

  h.monotonic += std::chrono::milliseconds(100);
  AnswerWith({{"c2", "applied"}}, "created-again");
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("created-again"), std::string::npos) << ack;
  // The same Tick then runs what was queued during the hold ("vw_edit" over
  // the completion's "apply_ack").
  EXPECT_EQ(h.launches.back().request.trigger, "vw_edit");
}

TEST_F(HoldTest, TimeoutTurnsPendingRowsIntoErrors) {
  HoldTwoCreations();
  h.monotonic += std::chrono::seconds(30);
  AnswerWith({{"c1", "applied"}});
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("Vectorworks did not finish generating this retained fixture within 30 seconds."),
            std::string::npos);
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{kNotApplied});
}

TEST_F(HoldTest, DeferredRetryRowKeepsWaiting) {
  HoldTwoCreations();
  h.monotonic += std::chrono::milliseconds(150);
  AnswerWith({{"c1", "deferred"}, {"c2", "already_current"}});
  h.service->Tick();
  ASSERT_TRUE(h.peer().pending_verification());
  EXPECT_EQ(h.peer().pending_verification()->apply_result.rows[0].status, "pending_geometry");
  EXPECT_EQ(h.peer().pending_verification()->apply_result.rows[1].status, "already_current");
}

// A dropped hold still stores the acknowledgement of what was applied (the
// rows that wait for geometry stay pending, so the service offers them again)
// under the held run's binding, and nothing else.
TEST_F(HoldTest, ChangedDrawingDropsTheHoldBeforeTheGateKeepingItsAcknowledgement) {
  ExpectChangedDrawingDropsTheHold(/*unsaved=*/false);
}

TEST_F(HoldTest, AnotherDrawingWithoutPathDropsTheHoldBeforeTheGateKeepingItsAcknowledgement) {
  ExpectChangedDrawingDropsTheHold(/*unsaved=*/true);
}

void HoldTest::ExpectChangedDrawingDropsTheHold(bool unsaved) {
  HoldTwoCreations();
  const std::string held_key = AckKey();
  BringAnotherDrawingToTheFront(h, unsaved);
  const auto store_before = h.host.portable_settings;
  h.host.ClearCalls();
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  EXPECT_TRUE(h.host.log_lines.empty());
  EXPECT_EQ(h.host.CallCount("ApplyInboundFixtures"), 0u);
  EXPECT_EQ(h.host.CallCount("SetDocumentSetting"), 1u);
  const std::string ack = h.host.settings[held_key];
  EXPECT_NE(ack.find("pending_geometry"), std::string::npos) << ack;
  EXPECT_NE(ack.find("created-c1"), std::string::npos) << ack;
  EXPECT_EQ(h.host.portable_settings, store_before);
}

// An untitled drawing saved under a path while a batch is held: the binding
// follows the drawing, and so does the held batch's acknowledgement.
TEST_F(HoldTest, FirstSaveDuringTheHoldKeepsTheAcknowledgementForTheSavedDrawing) {
  ASSERT_EQ(h.host.document_identity, "active-document");
  HoldTwoCreations();
  const std::string untitled_key = AckKey();
  h.host.document_identity = "/drawings/saved.vwx";
  h.service->NotifyDocumentSaved();
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("created-c1"), std::string::npos) << ack;
  EXPECT_EQ(h.host.settings[untitled_key], "");
  // The saved drawing's next run sends it.
  h.peer().ForgetRun();
  h.launches.clear();
  ASSERT_TRUE(h.service->RunOnce("manual"));
  EXPECT_EQ(h.LastRequest().pending_ack_payload, ack);
}

TEST_F(HoldTest, StopDuringTheHoldKeepsItsAcknowledgement) {
  HoldTwoCreations();
  h.monotonic += std::chrono::milliseconds(100);
  AnswerWith({{"c1", "applied"}});
  h.host.apply_hook = [this,
                       answer = h.host.apply_hook](const std::vector<FixturePayload>& fixtures) {
    h.service->Stop();  // from inside the verification
    return answer(fixtures);
  };
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  const std::string ack = h.host.settings[AckKey()];
  EXPECT_NE(ack.find("\"c1\""), std::string::npos) << ack;
  EXPECT_NE(ack.find("\"c2\""), std::string::npos) << ack;
  EXPECT_FALSE(h.LoadBinding().enabled);
}

TEST_F(HoldTest, RecountIgnoresEarlierCounters) {
  HoldTwoCreations();
  h.peer().pending_verification()->apply_result.failed_total = 5;
  h.peer().pending_verification()->apply_result.skipped_total = 5;
  h.monotonic += std::chrono::seconds(1);
  AnswerWith({{"c1", "applied"}, {"c2", "already_current"}});
  h.service->Tick();
  EXPECT_FALSE(h.peer().pending_verification());
  EXPECT_TRUE(h.host.log_lines.empty());  // nothing failed after the recount
}

TEST(DeferredApplyResultTest, OneDeferredRowPerFixture) {
  FixturePayload fixture;
  fixture.instruction_id = "i1";
  fixture.vectorworks_uid = "u1";
  const ApplyResult result = BuildDeferredApplyResult({fixture, fixture});
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].status, "deferred");
  EXPECT_EQ(result.rows[0].instruction_id, "i1");
  EXPECT_EQ(result.rows[0].message, "Document changed before apply; refresh the observation and retry.");
  EXPECT_EQ(result.applied_total + result.failed_total + result.current_total, 0u);
}

}  // namespace
}  // namespace LXSync
