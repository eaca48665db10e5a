// Building a run on the host thread: what the work request carries for each
// trigger and drawing state.
#include <gtest/gtest.h>

#include <functional>

#include "EngineTestSupport.h"
#include "SyncServiceWorker.h"

namespace LXSync {
namespace {

using namespace testing_support;

FixtureState StateOf(const FixturePayload& fixture) {
  FixtureState state;
  state.channel = fixture.channel;
  state.absolute_address = fixture.absolute_address;
  state.synced_at = "1";
  state.field_signature = BuildFieldSignature(fixture);
  if (fixture.channel) state.fields["channel"] = std::to_string(*fixture.channel);
  return state;
}

class RunRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}}), MakeFixture("u2", 2, {{"Channel", "2"}})};
    h.host.field_names = {"Channel", "Unit Number"};
  }
  // Stores an enabled binding whose states match the drawing's devices.
  void StoreSyncedBinding() {
    SyncBinding binding = MakeBinding(true);
    for (const FixturePayload& fixture : h.host.fixtures) {
      binding.fixture_states[fixture.vectorworks_uid] = StateOf(fixture);
    }
    h.StoreBinding(binding);
    // A recent catalog upload, so that no catalog is due unless a test says so.
    h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now - 10);
  }
  EngineHarness h;
};

TEST_F(RunRequestTest, DisabledBindingStartsNothing) {
  h.StoreBinding(MakeBinding(false));
  EXPECT_TRUE(h.service->RunOnce("document_open"));
  EXPECT_TRUE(h.service->RunOnce("timer"));
  SyncBinding incomplete = MakeBinding(false);
  incomplete.show_id.clear();
  h.StoreBinding(incomplete);
  EXPECT_FALSE(h.service->RunOnce("document_activate"));
  EXPECT_TRUE(h.service->RunOnce("manual"));
  EXPECT_TRUE(h.launches.empty());
  EXPECT_TRUE(h.host.log_lines.empty());
  EXPECT_FALSE(h.peer().disconnect_binding());
}

// A drawing is activated while the host reads the devices: unless it is
// provably the run's own (the same path and open drawing, or, where the host
// cannot tell open drawings apart, the same path and the GUID inside it),
// what was read may be another drawing's, so no run is sent for it.
TEST(RunRequestDrawingTest, ActivationDuringTheExtractionStartsNoRunForAnotherDrawing) {
  struct Case {
    const char* name;
    const char* identity;
    std::function<void(FakeVWHost&)> bring_to_front;  // the drawing activated
    bool runs;
    bool host_tells_drawings_apart = true;
  };
  const Case cases[] = {
      {"the run's own drawing", "/drawings/own.vwx", [](FakeVWHost&) {}, true},
      {"another file", "/drawings/own.vwx",
       [](FakeVWHost& host) {
         host.document_identity = "/drawings/other.vwx";
         host.document_instance = FakeVWHost::NewDrawingInstance();
       },
       false},
      {"another drawing at the same path", "/drawings/own.vwx",
       [](FakeVWHost& host) {
         host.portable_settings["document_guid"] = "vwdoc-replaced";
         host.document_instance = FakeVWHost::NewDrawingInstance();
       },
       false},
      {"another drawing without a path", "active-document",
       [](FakeVWHost& host) {
         host.portable_settings = {{"portable_version", "1"}};
         host.document_instance = FakeVWHost::NewDrawingInstance();
       },
       false},
      {"another drawing of the same path and GUID", "/drawings/own.vwx",
       [](FakeVWHost& host) { host.document_instance = FakeVWHost::NewDrawingInstance(); }, false},
      {"the run's own drawing without a path", "active-document", [](FakeVWHost&) {}, true},
      {"own drawing, the host telling no drawings apart", "/drawings/own.vwx",
       [](FakeVWHost&) {}, true, false},
      {"another GUID at the same path, no drawings told apart", "/drawings/own.vwx",
       [](FakeVWHost& host) { host.portable_settings["document_guid"] = "vwdoc-replaced"; }, false,
       false},
      {"untitled, the host telling no drawings apart", "active-document", [](FakeVWHost&) {},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.host.document_identity = c.identity;
    if (!c.host_tells_drawings_apart) h.host.document_instance.clear();
    h.host.fixtures = {MakeFixture("u1", 1, {{"Channel", "1"}})};
    h.host.settings["known_field_catalog_last_sync_epoch"] = std::to_string(h.now - 10);
    h.StoreBinding(MakeBinding(true));
    h.host.extract_hook = [&](const StringMap&, const std::vector<std::string>&) {
      c.bring_to_front(h.host);
      h.service->NotifyDocumentActivated();
      return h.host.fixtures;
    };
    EXPECT_TRUE(h.service->RunOnce("manual"));
    EXPECT_EQ(h.launches.size(), c.runs ? 1u : 0u);
  }
}

TEST_F(RunRequestTest, EnabledWithoutApiKeyIsSetupIncompleteWithoutBackOff) {
  SyncBinding binding = MakeBinding(true);
  binding.api_key.clear();
  h.StoreBinding(binding);
  EXPECT_FALSE(h.service->RunOnce("timer"));
  ASSERT_EQ(h.host.log_lines.size(), 1u);
  EXPECT_EQ(h.host.log_lines[0].message, "Kestrune Sync: Setup is incomplete.");
  EXPECT_EQ(h.host.log_lines[0].severity, AlertSeverity::Error);
  EXPECT_EQ(h.peer().failure_count(), 0);
  EXPECT_TRUE(h.launches.empty());
}

TEST_F(RunRequestTest, NonObservingTriggersExtractNothingButReadTheStoredAck) {
  StoreSyncedBinding();
  h.host.settings["known_field_catalog_last_sync_epoch"] = "0";  // overdue
  const SyncBinding loaded = h.LoadBinding();
  h.host.settings[DocumentBindingStore::AcknowledgementSettingKey(loaded)] = "{\"acks\":[]}";
  for (const char* trigger : {"apply_wait", "apply_ack", "document_open", "document_activate"}) {
    SCOPED_TRACE(trigger);
    h.launches.clear();
    h.peer().ForgetRun();
    ASSERT_TRUE(h.service->RunOnce(trigger));
    ASSERT_EQ(h.launches.size(), 1u);
    const auto& request = h.LastRequest();
    EXPECT_FALSE(request.observe);
    EXPECT_FALSE(request.full_observation_requested);
    EXPECT_TRUE(request.fixtures.empty());
    EXPECT_TRUE(request.present_uids.empty());
    EXPECT_FALSE(request.uid_set_changed);
    EXPECT_TRUE(request.catalog_field_names.empty());
    EXPECT_EQ(request.catalog_epoch, 0);
    EXPECT_EQ(request.pending_ack_payload, "{\"acks\":[]}");
    EXPECT_EQ(request.trigger, trigger);
    EXPECT_EQ(request.sync_run_id, std::string("vw_") + trigger + "_" + std::to_string(h.now));
  }
  EXPECT_EQ(h.host.CallCount("ExtractLightingDevices"), 0u);
  EXPECT_EQ(h.host.CallCount("ExtractAllLightingDeviceFieldNames"), 0u);
}

TEST_F(RunRequestTest, FullObservationByTriggerAndFailures) {
  StoreSyncedBinding();
  struct Case {
    const char* trigger;
    int failures;
    bool full;
  };
  const Case cases[] = {{"focus_gain", 0, false}, {"focus_gain", 1, true}, {"start", 0, true},
                        {"field_mapping_refresh", 0, true}, {"not_a_trigger", 0, false},
                        {"not_a_trigger", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    h.peer().ForgetRun();
    h.peer().failure_count() = c.failures;
    h.peer().retry_after_epoch() = 0;
    h.launches.clear();
    ASSERT_TRUE(h.service->RunOnce(c.trigger));
    ASSERT_EQ(h.launches.size(), 1u);
    EXPECT_TRUE(h.LastRequest().observe);
    EXPECT_EQ(h.LastRequest().full_observation_requested, c.full);
  }
}

TEST_F(RunRequestTest, FirstRunWithoutBaselineReportsNothing) {
  h.StoreBinding(MakeBinding(true));
  h.peer().baseline_ready() = true;
  ASSERT_TRUE(h.service->RunOnce("timer"));
  const auto& request = h.LastRequest();
  EXPECT_TRUE(request.no_baseline);
  EXPECT_TRUE(request.uid_set_changed);
  EXPECT_TRUE(request.locally_changed_uids.empty());
  EXPECT_EQ(request.trigger, "timer");
  ASSERT_EQ(request.fixtures.size(), 2u);
  EXPECT_EQ(request.fixtures[0].field_hash, "Channel=1;");
  EXPECT_EQ(request.present_uids, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(request.document_identity, "active-document");
  EXPECT_EQ(request.binding.show_id, "show-1");
}

TEST_F(RunRequestTest, LocalChangesAfterBaseline) {
  StoreSyncedBinding();
  h.peer().baseline_ready() = true;
  h.host.fixtures[1].fields["Channel"] = "22";                        // changed field
  h.host.fixtures.push_back(MakeFixture("u3", 3, {{"Channel", "3"}}));  // not synced yet
  ASSERT_TRUE(h.service->RunOnce("focus_gain"));
  const auto& request = h.LastRequest();
  EXPECT_FALSE(request.no_baseline);
  EXPECT_TRUE(request.uid_set_changed);
  EXPECT_EQ(request.locally_changed_uids, (std::unordered_set<std::string>{"u2", "u3"}));
  EXPECT_EQ(request.trigger, "vw_edit");
  EXPECT_EQ(request.sync_run_id, "vw_focus_gain_" + std::to_string(h.now));
}

TEST_F(RunRequestTest, UnchangedDevicesAndDuplicateUidsAreNotChanges) {
  StoreSyncedBinding();
  h.peer().baseline_ready() = true;
  h.host.fixtures.push_back(h.host.fixtures[0]);  // u1 twice
  ASSERT_TRUE(h.service->RunOnce("timer"));
  const auto& request = h.LastRequest();
  EXPECT_FALSE(request.uid_set_changed);
  EXPECT_EQ(request.present_uids, (std::vector<std::string>{"u1", "u2", "u1"}));
  EXPECT_TRUE(request.locally_changed_uids.empty());
  EXPECT_EQ(request.trigger, "timer");
}

TEST_F(RunRequestTest, HasLocalChangeComparesNumbersThenSignature) {
  const FixturePayload fixture = MakeFixture("u1", 5, {{"Channel", "5"}});
  FixtureState state = StateOf(fixture);
  EXPECT_FALSE(SyncService::HasLocalChange(fixture, &state));
  EXPECT_TRUE(SyncService::HasLocalChange(fixture, nullptr));
  FixtureState other = state;
  other.channel.reset();
  EXPECT_TRUE(SyncService::HasLocalChange(fixture, &other));
  other = state;
  other.absolute_address = 101;
  EXPECT_TRUE(SyncService::HasLocalChange(fixture, &other));
  other = state;
  other.field_signature = "Channel=6;";
  EXPECT_TRUE(SyncService::HasLocalChange(fixture, &other));
}

// A state recorded under another field mapping names other fields: its
// values say nothing about edits, so the device does not count as changed,
// whatever the numbers read from the newly mapped fields. The same fields
// with another value do count.
TEST_F(RunRequestTest, HasLocalChangeIgnoresStatesRecordedWithOtherFields) {
  const FixturePayload fixture = MakeFixture("u1", 5, {{"Channel", "5"}, {"Purpose", "Wash=1"}});
  struct Case {
    const char* stored_signature;
    std::optional<std::int32_t> stored_channel;
    bool changed;
  };
  const Case cases[] = {
      {"Channel=5;Purpose=Wash=1;", 5, false},            // as extracted
      {"Channel=5;Purpose=Spot;", 5, true},               // the same fields, edited
      {"Channel=5;Purpose=;", 5, true},                   // the same fields, emptied
      {"Channel=5;Purpose=Wash=1;", 6, true},             // the same fields, renumbered
      {"Channel=5;", 5, false},                           // a field mapped since
      {"Channel=5;Color=R26;Purpose=Wash=1;", 5, false},  // a field no longer mapped
      {"Chan=7;Purpose=Wash=1;", 7, false},               // another field for the channel
      {"", std::nullopt, false},                          // nothing was mapped
      {"Channel=5;Color=R26;Purpose=Spot;", 5, true},     // no longer mapped, and edited
      {"Channel=4;", 4, true},                            // mapped since, and renumbered
      {"Chan=7;Purpose=Spot;", 7, true},                  // another channel field, and edited
      {"Channel=5;Purpose=Wash;Zone=2;", 5, true},        // a value that read as two fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_signature);
    FixtureState state = StateOf(fixture);
    state.field_signature = c.stored_signature;
    state.channel = c.stored_channel;
    EXPECT_EQ(SyncService::HasLocalChange(fixture, &state), c.changed);
  }
  // A device without fields against a state with some: recorded under
  // another mapping too.
  FixtureState state = StateOf(fixture);
  EXPECT_FALSE(SyncService::HasLocalChange(MakeFixture("u1", 5), &state));

  // An edit that puts ";name=" text into a value, or takes it out, is an
  // edit, though the value then reads as one field more or less.
  const FixturePayload zoned = MakeFixture("u1", 5, {{"Channel", "5"}, {"Purpose", "Wash;Zone=2"}});
  EXPECT_TRUE(SyncService::HasLocalChange(zoned, &state));
  FixtureState zoned_state = StateOf(zoned);
  EXPECT_FALSE(SyncService::HasLocalChange(zoned, &zoned_state));
  EXPECT_TRUE(SyncService::HasLocalChange(fixture, &zoned_state));
}

TEST_F(RunRequestTest, CatalogDueRule) {
  StoreSyncedBinding();
  struct Case {
    std::optional<std::string> stamp;
    bool due;
  };
  const std::int64_t week = 604800;
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"abc", true},
      {std::to_string(h.now - week), true},
      {std::to_string(h.now - week + 1), false},
      {"  " + std::to_string(h.now - 5) + "xyz", false},  // leading number, rest ignored
      {std::to_string(h.now + 1000), true},              // a stamp in the future is due
      {"-9223372036854775808", true},                    // no overflow
      {"99999999999999999999999", true},                 // does not fit: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp.value_or("<absent>"));
    if (c.stamp) {
      h.host.settings["known_field_catalog_last_sync_epoch"] = *c.stamp;
    } else {
      h.host.settings.erase("known_field_catalog_last_sync_epoch");
    }
    h.peer().ForgetRun();
    h.launches.clear();
    ASSERT_TRUE(h.service->RunOnce("timer"));
    ASSERT_EQ(h.launches.size(), 1u);
    if (c.due) {
      EXPECT_EQ(h.LastRequest().catalog_field_names, h.host.field_names);
      EXPECT_EQ(h.LastRequest().catalog_epoch, h.now);
    } else {
      EXPECT_TRUE(h.LastRequest().catalog_field_names.empty());
      EXPECT_EQ(h.LastRequest().catalog_epoch, 0);
    }
  }
}

TEST_F(RunRequestTest, WorkerThatCannotStartLeavesNoRunInFlight) {
  StoreSyncedBinding();
  h.fail_worker_start = true;
  EXPECT_FALSE(h.service->RunOnce("manual"));
  EXPECT_FALSE(h.peer().worker_running());
  EXPECT_FALSE(h.peer().cancel_flag());
  ASSERT_EQ(h.host.log_lines.size(), 1u);
  EXPECT_EQ(h.host.log_lines[0].message,
            "Kestrune Sync: Synchronization stopped unexpectedly. Retrying in 15 seconds.");
  h.fail_worker_start = false;
  EXPECT_TRUE(h.service->RunOnce("manual"));  // "manual" passes the back-off
  EXPECT_EQ(h.launches.size(), 1u);
  EXPECT_TRUE(h.peer().worker_running());
}

TEST_F(RunRequestTest, RequestCarriesGenerationChangeSequenceAndFreshCancelFlag) {
  StoreSyncedBinding();
  h.peer().run_generation() = 7;
  h.peer().change_sequence() = 3;
  ASSERT_TRUE(h.service->RunOnce("manual"));
  const auto& request = h.LastRequest();
  EXPECT_EQ(request.run_generation, 7u);
  EXPECT_EQ(request.change_sequence, 3);
  ASSERT_TRUE(request.cancel_flag);
  EXPECT_FALSE(request.cancel_flag->load());
  EXPECT_EQ(request.cancel_flag, h.peer().cancel_flag());
  ASSERT_TRUE(h.peer().disconnect_binding());  // the run's binding is remembered
  EXPECT_TRUE(h.host.AllCallsFromHostThread());
}

}  // namespace
}  // namespace LXSync
