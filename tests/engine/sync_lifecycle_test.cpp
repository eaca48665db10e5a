// Start, stop, reset and the document and focus notifications.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "EngineTestSupport.h"

namespace LXSync {
namespace {

using namespace testing_support;

constexpr const char* kSetupIncomplete = "Kestrune Sync: Setup is incomplete.";
constexpr const char* kStarted = "Kestrune Sync started.";
constexpr const char* kSaveFirst =
    "Kestrune Sync: This drawing cannot sync until it is saved; save it, then Start Sync.";
constexpr const char* kKeepsNoData =
    "Kestrune Sync: This drawing cannot keep its sync data inside the file, so it cannot sync.";
constexpr const char* kDocumentChanged =
    "Kestrune Sync canceled because the document or settings changed.";
constexpr const char* kKeyNotStored =
    "Kestrune Sync: The API key could not be stored in the credential store; make sure it is "
    "unlocked, then Start Sync.";
constexpr const char* kSettingsNotStored =
    "Kestrune Sync: The sync settings could not be stored on this computer; Start Sync again.";

class LifecycleTest : public ::testing::Test {
 protected:
  std::string Blob() { return DocumentBindingStore::EncodeApiKeyBlob(MakeBinding(true)); }
  EngineHarness h;
};

TEST_F(LifecycleTest, StartWithCancelledPromptChangesNothing) {
  h.service->Start();
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{kSetupIncomplete});
  EXPECT_EQ(h.host.prompt_messages, std::vector<std::string>{"Kestrune API Key"});
  EXPECT_EQ(h.host.CallCount("SetDocumentSetting"), 0u);
  EXPECT_TRUE(h.launches.empty());
}

TEST_F(LifecycleTest, StartWithInvalidBlob) {
  h.host.prompt_answers = {"LXCFG1:zz"};
  h.service->Start();
  EXPECT_EQ(h.LogMessages(),
            (std::vector<std::string>{"Kestrune Sync: The API key is invalid.", kSetupIncomplete}));
  EXPECT_FALSE(h.host.LogContains("zz"));
}

TEST_F(LifecycleTest, StartWithABlobOver64KiBIsAnInvalidKey) {
  SyncBinding binding = MakeBinding(true);
  binding.api_key = std::string(40'000, 'k');  // a blob of 80 KB that decodes
  h.host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(binding)};
  h.service->Start();
  EXPECT_EQ(h.LogMessages(),
            (std::vector<std::string>{"Kestrune Sync: The API key is invalid.", kSetupIncomplete}));
  EXPECT_FALSE(h.LoadBinding().enabled);
  EXPECT_TRUE(h.launches.empty());
}

// A pasted blob that decodes but names a base URL or an API key that no
// request can ever be made with is an invalid key: nothing is stored and the
// drawing's own settings stay as they were.
TEST(LifecycleStartTest, BlobNoRequestCanBeMadeWithIsAnInvalidKey) {
  struct Case {
    std::string base_url;
    std::string api_key;
    bool accepted;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1:8080", "key-123", false},
      {"http://user@127.0.0.1:8080", "key-123", false},
      {"http://127.0.0.1:8080/?x", "key-123", false},
      {"http://127.0.0.1:8080#x", "key-123", false},
      {"http://127.0.0.1:8080 ", "key-123", false},
      {"http://127.0.0.1:0", "key-123", false},
      {"http://127.0.0.1:65536", "key-123", false},
      {"http://127.0.0.1:8080", "key\r\n", false},
      {"http://127.0.0.1:8080", std::string("k\0y", 3), false},
      {"http://127.0.0.1:8080", "key\x1b", false},
      {"http://local*host:8080", "key-123", false},
      {"http://[zz]:8080", "key-123", false},
      {"http://127.0.0.1%3a8080", "key-123", false},
      {"http://127.0.0.1:8080", " key-123", false},
      {"http://127.0.0.1:8080", "key-123 ", false},
      {"http://127.0.0.1:8080", "key-123", true},
      {"https://127.0.0.1:8443", "key-123", true},
      {"http://localhost:51000", "key-123", true},
      {"HTTP://[::1]:51000", "key-123", true},
      {"https://sync.example:8443/kestrune", "key-123", true},
      {"http://sync.example", "key-123", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.base_url) + " " + ::testing::PrintToString(c.api_key));
    EngineHarness h;
    // A drawing with settings of its own but no connection.
    h.host.document_identity = "/drawings/own.vwx";
    h.host.settings[DocumentBindingStore(h.host).Key("cursor")] = "cursor-7";
    h.host.portable_settings["document_guid"] = "vwdoc-kept";
    const auto settings = h.host.settings;
    const auto portable = h.host.portable_settings;
    SyncBinding pasted = MakeBinding(true, c.base_url);
    pasted.api_key = c.api_key;
    h.host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(pasted)};
    h.service->Start();
    if (c.accepted) {
      EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync started."});
      const SyncBinding stored = h.LoadBinding();
      EXPECT_TRUE(stored.enabled);
      EXPECT_EQ(stored.base_url, c.base_url);
      EXPECT_EQ(stored.cursor, "cursor-7");
      EXPECT_EQ(h.launches.size(), 1u);
    } else {
      EXPECT_EQ(h.LogMessages(), (std::vector<std::string>{"Kestrune Sync: The API key is invalid.",
                                                           kSetupIncomplete}));
      EXPECT_EQ(h.host.settings, settings);
      EXPECT_EQ(h.host.portable_settings, portable);
      EXPECT_TRUE(h.credentials.entries.empty());
      EXPECT_TRUE(h.launches.empty());
    }
  }
}

// Discovery may put the longest loopback origin in place of a pasted loopback
// base URL, and the completion stores the binding with it: the largest blob
// Start accepts must still load after that, and one that would not is
// refused when it is pasted. A URL that discovery leaves alone may use the
// whole limit.
TEST(LifecycleStartTest, AcceptedBlobStillLoadsOnceDiscoveryLengthensItsUrl) {
  const auto blob = [](const std::string& base_url, std::size_t key_size) {
    SyncBinding binding = MakeBinding(true, base_url);
    binding.api_key = std::string(key_size, 'k');
    return DocumentBindingStore::EncodeApiKeyBlob(binding);
  };
  const std::string loopback = "http://127.0.0.1:8080";
  const std::string longest_origin = "http://127.0.0.1:65535";
  // With the longest origin, a key of 32734 bytes gives 65535 bytes, the
  // largest blob within 64 KiB.
  ASSERT_EQ(blob(longest_origin, 32734).size(), 65535u);
  // Completes the run just launched as one whose discovery found the longest
  // origin, then reads the binding back.
  const auto complete_with_longest_origin = [&](EngineHarness& h) {
    SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
    result.binding.base_url = longest_origin;
    result.binding_changed = true;
    h.peer().Park(result);
    h.peer().CompleteWorkerIfReady();
    return h.LoadBinding();
  };

  {
    EngineHarness h;
    h.host.prompt_answers = {blob(loopback, 32735)};
    h.service->Start();
    EXPECT_EQ(h.LogMessages(), (std::vector<std::string>{"Kestrune Sync: The API key is invalid.",
                                                         kSetupIncomplete}));
    EXPECT_TRUE(h.credentials.entries.empty());
    EXPECT_FALSE(h.host.portable_settings.count("config_blob"));
  }
  {
    EngineHarness h;
    h.host.prompt_answers = {blob(loopback, 32734)};
    h.service->Start();
    ASSERT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync started."});
    ASSERT_EQ(h.launches.size(), 1u);
    const SyncBinding stored = complete_with_longest_origin(h);
    EXPECT_TRUE(stored.enabled);
    EXPECT_FALSE(stored.restored_from_portable);
    EXPECT_EQ(stored.base_url, longest_origin);
    EXPECT_EQ(stored.api_key.size(), 32734u);
    // The drawing's own copy reads back as well.
    h.credentials.entries.clear();
    const SyncBinding copied = h.LoadBinding();
    EXPECT_TRUE(copied.restored_from_portable);
    EXPECT_EQ(copied.base_url, longest_origin);
  }
  {
    EngineHarness h;
    h.host.prompt_answers = {blob("http://sync.example:8080", 32732)};
    ASSERT_EQ(h.host.prompt_answers.front().size(), 65535u);
    h.service->Start();
    EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync started."});
  }
  {
    // A binding that an older build took at the very limit, with a loopback
    // origin one digit shorter than the longest, still reads back once
    // discovery has stored the longest origin in its place.
    EngineHarness h;
    SyncBinding older = MakeBinding(true, loopback);
    older.api_key = std::string(32735, 'k');
    ASSERT_EQ(DocumentBindingStore::EncodeApiKeyBlob(older).size(), 65535u);
    h.StoreBinding(older);
    ASSERT_TRUE(h.service->RunOnce("manual"));
    ASSERT_EQ(h.launches.size(), 1u);
    const SyncBinding stored = complete_with_longest_origin(h);
    EXPECT_TRUE(stored.enabled);
    EXPECT_EQ(stored.base_url, longest_origin);
    EXPECT_EQ(stored.api_key.size(), 32735u);
    h.credentials.entries.clear();
    EXPECT_EQ(h.LoadBinding().base_url, longest_origin);
  }
}

// Start says it started only when a run of the drawing's own binding follows,
// at once or once the run in flight has completed. Otherwise it says why, and
// leaves nothing switched on that no run would use.
TEST(LifecycleStartTest, StartedOnlyWhenARunOfTheDrawingsOwnBindingFollows) {
  const std::string blob = DocumentBindingStore::EncodeApiKeyBlob(MakeBinding(true));
  const auto paste = [&](EngineHarness& h) { h.host.prompt_answers = {blob}; };
  struct Case {
    const char* name;
    std::function<void(EngineHarness&)> before;
    std::vector<std::string> log;  // what Start logs
    bool stays_enabled = false;    // for the retry loop, when no run started
    // What lets the run Start queued go, when a run in flight does not.
    std::function<void(EngineHarness&)> release = nullptr;
  };
  // A drawing whose data store drops every write, with the blob pasted.
  const auto keeping_nothing = [&](std::string identity, bool credentials_refused) {
    return [=, &paste](EngineHarness& h) {
      h.host.document_identity = identity;
      h.credentials.refuse_writes = credentials_refused;
      h.host.drop_portable_writes = true;
      paste(h);
    };
  };
  // A drawing switched on by an earlier build although its data store keeps
  // nothing: the key is in the credential store, the drawing holds nothing.
  const auto switched_on_keeping_nothing = [](EngineHarness& h) {
    h.host.document_identity = "/Shows/a.vwx";
    h.host.drop_portable_writes = true;
    h.StoreBinding(MakeBinding(true));
  };
  const Case cases[] = {
      {"a pasted blob", paste, {kStarted}},
      {"a copy of a synced drawing",
       [&](EngineHarness& h) { h.host.portable_settings["config_blob"] = blob; },
       {"Kestrune Sync: Copied document detected. Start Sync to reconnect it.", kStarted}},
      {"a run in flight",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         h.StoreBinding(MakeBinding(true));
         ASSERT_TRUE(h.service->RunOnce("manual"));
       },
       {kStarted}},
      {"a run held for the host's verification",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         h.StoreBinding(MakeBinding(true));
         ASSERT_TRUE(h.service->RunOnce("manual"));
         SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
         ApplyResult held;
         held.rows.push_back(BuildApplyRowResult(MakeFixture("u1", 1), "pending_geometry", "", {}, ""));
         h.peer().ForgetRun();
         h.peer().pending_verification() = SyncService::PendingHostVerification{
             result, held, h.monotonic + std::chrono::seconds(30),
             h.monotonic + std::chrono::milliseconds(100)};
       },
       {kStarted},
       false,
       [](EngineHarness& h) {
         h.peer().pending_verification().reset();
         h.service->Tick();
       }},
      {"the prompt cancelled", [](EngineHarness&) {}, {kSetupIncomplete}},
      {"an untitled drawing the host cannot tell apart",
       [&](EngineHarness& h) {
         h.host.document_instance.clear();
         paste(h);
       },
       {kSaveFirst}},
      {"the same, its data store dropping writes (a save would not help)",
       [&](EngineHarness& h) {
         h.host.document_instance.clear();
         h.host.drop_portable_writes = true;
         paste(h);
       },
       {kKeepsNoData}},
      {"a saved drawing whose data store drops writes", keeping_nothing("/Shows/a.vwx", false),
       {kKeepsNoData}},
      {"an untitled one", keeping_nothing("active-document", false), {kKeepsNoData}},
      {"a saved one with the credential store refusing too", keeping_nothing("/Shows/a.vwx", true),
       {kKeepsNoData}},
      {"a drawing switched on whose key is gone, its data store dropping writes",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         h.host.settings["enabled__doc__" + DocumentBindingStore::HashDocId("/Shows/a.vwx")] = "true";
         h.credentials.refuse_writes = true;
         h.host.drop_portable_writes = true;
         paste(h);
       },
       {kKeepsNoData}},
      {"a drawing switched on earlier whose data store keeps nothing",
       switched_on_keeping_nothing, {kKeepsNoData}},
      {"the credential store refusing a key the drawing kept, then losing the drawing's copy",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         h.credentials.refuse_writes = true;
         paste(h);
         h.service->Start();
         ASSERT_EQ(h.launches.size(), 1u);
         h.peer().ForgetRun();
         h.host.portable_settings.erase("config_blob");
         h.host.drop_portable_writes = true;
         paste(h);
       },
       {kKeepsNoData}},
      {"a run voided by a document event from inside a host call",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         paste(h);
         h.host.extract_hook = [&h](const StringMap&, const std::vector<std::string>&) {
           h.service->NotifyDocumentClosing();
           return std::vector<FixturePayload>{};
         };
       },
       {kDocumentChanged},
       true},
      {"the saved settings dropping writes",
       [&](EngineHarness& h) {
         h.host.document_identity = "/Shows/a.vwx";
         h.host.drop_setting_writes = true;
         paste(h);
       },
       {kSettingsNotStored}},
      {"a run that cannot be built",
       [&](EngineHarness& h) {
         paste(h);
         h.host.extract_hook = [](const StringMap&,
                                  const std::vector<std::string>&) -> std::vector<FixturePayload> {
           throw std::runtime_error("host failure");
         };
       },
       {"Kestrune Sync: Synchronization stopped unexpectedly. Retrying in 15 seconds."},
       true},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    c.before(h);
    h.host.log_lines.clear();
    const std::size_t launches = h.launches.size();
    const auto credentials = h.credentials.entries;
    const auto portable = h.host.portable_settings;
    h.service->Start();
    EXPECT_EQ(h.LogMessages(), c.log);
    if (c.log == std::vector<std::string>{kKeepsNoData}) {
      // No key is left where Start put it.
      EXPECT_EQ(h.credentials.entries, credentials);
      EXPECT_EQ(h.host.SettingHoldingSecret("key-123"), "");
      EXPECT_EQ(h.host.portable_settings, portable);
    }
    const bool started = !h.host.log_lines.empty() && h.host.log_lines.back().message == kStarted;
    if (started) {
      // The run in flight completes; the one Start asked for follows.
      if (c.release) {
        EXPECT_EQ(h.launches.size(), launches);
        c.release(h);
      } else if (h.launches.size() == launches && launches > 0) {
        h.peer().Park(h.SuccessFor(h.LastRequest()));
        h.service->Tick();
      }
      ASSERT_EQ(h.launches.size(), launches + 1);
      EXPECT_EQ(h.LastRequest().trigger, "start");
      EXPECT_TRUE(h.LastRequest().binding.enabled);
      EXPECT_EQ(h.LastRequest().binding.document_identity, h.host.document_identity);
      EXPECT_EQ(h.LastRequest().binding.api_key, "key-123");
    } else {
      EXPECT_EQ(h.launches.size(), launches);
      ASSERT_FALSE(h.host.log_lines.empty());
      EXPECT_EQ(h.host.log_lines.back().severity, h.host.log_lines.back().message == kDocumentChanged
                                                      ? AlertSeverity::Info
                                                      : AlertSeverity::Error);
      const std::string enabled_key =
          "enabled__doc__" + DocumentBindingStore::HashDocId(h.host.document_identity);
      EXPECT_EQ(h.host.settings.count(enabled_key) && h.host.settings.at(enabled_key) == "true",
                c.stays_enabled);
      if (!c.stays_enabled) {
        h.now += 61;
        h.monotonic += std::chrono::seconds(61);
        h.service->Tick();
        EXPECT_EQ(h.launches.size(), launches) << "a run followed after all";
      }
    }
  }();
}

TEST_F(LifecycleTest, StartWithValidBlobEnablesAndRuns) {
  h.host.prompt_answers = {Blob()};
  h.service->Start();
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync started."});
  EXPECT_FALSE(h.host.LogContains("key-123"));
  const SyncBinding stored = h.LoadBinding();
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.api_key, "key-123");
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.LastRequest().trigger, "start");
  EXPECT_TRUE(h.LastRequest().full_observation_requested);
  EXPECT_TRUE(h.peer().disconnect_binding());
  EXPECT_TRUE(h.host.AllCallsFromHostThread());
}

TEST_F(LifecycleTest, StartWhileRunningQueuesAndStillReportsStarted) {
  h.StoreBinding(MakeBinding(true));
  ASSERT_TRUE(h.service->RunOnce("manual"));
  h.service->Start();
  EXPECT_EQ(h.peer().pending_trigger(), "start");
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync started."});
  EXPECT_EQ(h.host.prompt_messages.size(), 0u);
}

TEST_F(LifecycleTest, StartOnCopiedDrawingReconnectsIt) {
  // Only the drawing's own copy of the blob exists (another computer or path).
  h.host.portable_settings["config_blob"] = Blob();
  h.service->Start();
  EXPECT_EQ(h.LogMessages(),
            (std::vector<std::string>{"Kestrune Sync: Copied document detected. Start Sync to reconnect it.",
                                      "Kestrune Sync started."}));
  const SyncBinding stored = h.LoadBinding();
  EXPECT_TRUE(stored.enabled);
  EXPECT_FALSE(stored.restored_from_portable);
}

TEST_F(LifecycleTest, StopRightAfterStartDisconnectsWithRememberedBinding) {
  h.host.prompt_answers = {Blob()};
  h.service->Start();
  const SharedCancelFlag flag = h.LastRequest().cancel_flag;
  h.host.log_lines.clear();
  h.service->Stop();
  EXPECT_TRUE(flag->load());  // the run in flight is cancelled
  EXPECT_FALSE(h.LoadBinding().enabled);
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync stopped."});
  EXPECT_EQ(h.detached.size(), 1u);  // one disconnect
  EXPECT_FALSE(h.peer().disconnect_binding());
  EXPECT_FALSE(h.peer().baseline_ready());
  // The cancelled result is stale and discarded without a trace.
  SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
  result.cancelled = true;
  h.peer().Park(result);
  h.host.ClearCalls();
  h.peer().CompleteWorkerIfReady();
  EXPECT_EQ(h.host.TotalCallCount(), 0u);
}

TEST_F(LifecycleTest, StopOnNeverEnabledDrawingSendsNothing) {
  h.service->Stop();
  EXPECT_TRUE(h.detached.empty());
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync stopped."});
  // An untitled drawing that was never connected owns no settings: the ones
  // stored under its identity may be another untitled drawing's.
  EXPECT_EQ(h.host.CallCount("SetDocumentSetting"), 0u);
  h.host.document_identity = "/drawings/never.vwx";
  h.service->Stop();
  EXPECT_GT(h.host.CallCount("SetDocumentSetting"), 0u);  // a disabled binding is saved
  EXPECT_TRUE(h.detached.empty());
}

TEST_F(LifecycleTest, ResetClearsKeysDisconnectsAndForgets) {
  h.host.prompt_answers = {Blob()};
  h.service->Start();
  h.host.log_lines.clear();
  h.service->ResetConfiguration();
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{"Kestrune Sync settings reset."});
  EXPECT_EQ(h.detached.size(), 1u);
  const SyncBinding stored = h.LoadBinding();
  EXPECT_FALSE(stored.enabled);
  EXPECT_FALSE(stored.IsComplete());
  EXPECT_EQ(h.peer().run_generation(), 1u);
  // The user reset it: that it does not sync is nothing to tell.
  h.host.log_lines.clear();
  h.peer().ForgetRun();
  h.service->NotifyDocumentActivated();
  EXPECT_TRUE(h.LogMessages().empty());
}

// The credential store keeps the key: the user must not be told that the
// reset worked, but everything else is cleared all the same.
TEST_F(LifecycleTest, ResetThatCannotEraseTheKeySaysSo) {
  h.host.prompt_answers = {Blob()};
  h.service->Start();
  h.host.log_lines.clear();
  h.credentials.refuse_erasures = true;
  h.service->ResetConfiguration();
  ASSERT_EQ(h.host.log_lines.size(), 1u);
  EXPECT_EQ(h.host.log_lines[0].message,
            "Kestrune Sync: The API key could not be removed from the credential store. Reset again "
            "to remove it.");
  EXPECT_EQ(h.host.log_lines[0].severity, AlertSeverity::Error);
  EXPECT_EQ(h.credentials.entries.size(), 1u);
  const std::string enabled_key =
      "enabled__doc__" + DocumentBindingStore::HashDocId(h.host.GetActiveDocumentIdentity());
  EXPECT_EQ(h.host.settings.at(enabled_key), "");
  EXPECT_EQ(h.host.portable_settings.count("config_blob"), 0u);

  h.credentials.refuse_erasures = false;  // reset again
  h.service->ResetConfiguration();
  EXPECT_EQ(h.host.log_lines.back().message, "Kestrune Sync settings reset.");
  EXPECT_TRUE(h.credentials.entries.empty());
}

TEST_F(LifecycleTest, DocumentOpenedRunsThenQueuesTheBaseline) {
  h.StoreBinding(MakeBinding(true));
  auto peer = h.peer();
  peer.local_changes_pending() = true;
  peer.baseline_ready() = true;
  peer.last_observation_epoch() = 5;
  peer.quiet_until_epoch() = h.now + 2;
  h.service->NotifyDocumentOpened();
  EXPECT_FALSE(peer.local_changes_pending());
  EXPECT_FALSE(peer.baseline_ready());
  EXPECT_EQ(peer.change_sequence(), 1);
  EXPECT_EQ(peer.last_observation_epoch(), 0);
  EXPECT_EQ(peer.quiet_until_epoch(), 0);
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.LastRequest().trigger, "document_open");
  EXPECT_FALSE(h.LastRequest().observe);
  EXPECT_EQ(peer.pending_trigger(), "document_open_ready");

  // Opened while a run is in flight: "document_open" is queued, then
  // replaced by "document_open_ready" (equal priority, the newer wins).
  h.service->NotifyDocumentActivated();
  EXPECT_EQ(peer.pending_trigger(), "document_activate_ready");
}

TEST_F(LifecycleTest, DocumentClosingCancelsAndDisconnects) {
  h.StoreBinding(MakeBinding(true));
  ASSERT_TRUE(h.service->RunOnce("manual"));
  h.peer().QueuePendingSync("timer");
  h.service->NotifyDocumentClosing();
  EXPECT_TRUE(h.LastRequest().cancel_flag->load());
  EXPECT_FALSE(h.peer().has_pending_trigger());
  EXPECT_EQ(h.detached.size(), 1u);

  // Nothing remembered and a disabled binding: nothing is sent.
  h.StoreBinding(MakeBinding(false));
  h.service->NotifyDocumentClosing();
  EXPECT_EQ(h.detached.size(), 1u);
}

TEST_F(LifecycleTest, EditsBeforeAndAfterTheBaseline) {
  auto peer = h.peer();
  peer.focus_pull_due_epoch() = h.now + 1;
  h.service->NotifyDocumentMayHaveChanged("vw_edit");
  EXPECT_EQ(peer.pending_trigger(), "document_open_ready");
  EXPECT_FALSE(peer.local_changes_pending());
  EXPECT_EQ(peer.change_sequence(), 0);
  EXPECT_EQ(peer.focus_pull_due_epoch(), 0);

  peer.has_pending_trigger() = false;
  peer.pending_trigger().clear();
  peer.baseline_ready() = true;
  h.service->NotifyDocumentMayHaveChanged("");
  EXPECT_EQ(peer.pending_trigger(), "vw_edit");
  EXPECT_TRUE(peer.local_changes_pending());
  EXPECT_EQ(peer.change_sequence(), 1);
  EXPECT_TRUE(h.launches.empty());  // edits never start a run directly
}

TEST_F(LifecycleTest, SavedAndFocusNotifications) {
  h.StoreBinding(MakeBinding(true));
  auto peer = h.peer();
  h.service->NotifyDocumentSaved();
  EXPECT_TRUE(h.launches.empty());
  h.service->NotifyFocusLost();
  EXPECT_TRUE(h.launches.empty());

  peer.local_changes_pending() = true;
  peer.last_sync_epoch() = h.now - 2;
  h.service->NotifyFocusLost();
  EXPECT_TRUE(h.launches.empty());
  peer.last_sync_epoch() = h.now - 3;
  h.service->NotifyFocusLost();
  ASSERT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(h.LastRequest().sync_run_id, "vw_focus_loss_" + std::to_string(h.now));

  h.peer().ForgetRun();
  h.service->NotifyDocumentSaved();
  EXPECT_EQ(h.LastRequest().sync_run_id, "vw_document_save_" + std::to_string(h.now));

  h.peer().ForgetRun();
  h.service->NotifyFocusGained();
  EXPECT_EQ(peer.quiet_until_epoch(), h.now + 2);
  EXPECT_EQ(peer.focus_pull_due_epoch(), h.now + 2);
  EXPECT_EQ(h.LastRequest().sync_run_id, "vw_focus_gain_" + std::to_string(h.now));
}

TEST_F(LifecycleTest, FailuresNeverReachTheHost) {
  h.StoreBinding(MakeBinding(true));
  h.host.extract_hook = [](const StringMap&, const std::vector<std::string>&) -> std::vector<FixturePayload> {
    throw std::runtime_error("host failure");
  };
  EXPECT_NO_THROW(h.service->NotifyFocusGained());
  EXPECT_EQ(h.LogMessages(), std::vector<std::string>{
                                 "Kestrune Sync: Synchronization stopped unexpectedly. Retrying in 15 seconds."});
  h.host.apply_hook = [](const std::vector<FixturePayload>&) -> ApplyResult { throw std::bad_alloc(); };
  h.host.extract_hook = nullptr;
  h.peer().retry_after_epoch() = 0;
  ASSERT_TRUE(h.service->RunOnce("apply_ack"));
  SyncService::WorkerResult result = h.SuccessFor(h.LastRequest());
  result.apply_fixtures.push_back(MakeFixture("u1", 1));
  h.peer().Park(result);
  EXPECT_NO_THROW(h.service->Tick());
  EXPECT_NO_THROW(h.service->Stop());
  EXPECT_NO_THROW(h.service->ResetConfiguration());
}


// -- drawings that the identity alone does not tell apart ---------------------

constexpr const char* kNotSyncing =
    "Kestrune Sync: This drawing is not syncing. Start Sync to reconnect it.";

// Open drawings of the fake host: the one in front is the host's identity and
// portable store; the others keep theirs here.
class DrawingsTest : public ::testing::Test {
 protected:
  struct Drawing {
    std::string identity;
    std::map<std::string, std::string> portable;
    std::string instance = FakeVWHost::NewDrawingInstance();
    bool drops_writes = false;  // the host drops every write to its data store
  };
  void Show(Drawing& next) {
    if (front_ != nullptr) front_->portable = h.host.portable_settings;
    h.host.document_identity = next.identity;
    h.host.portable_settings = next.portable;
    h.host.document_instance = next.instance;
    h.host.drop_portable_writes = next.drops_writes;
    front_ = &next;
  }
  static std::string BlobFor(const std::string& show_id) {
    SyncBinding binding = MakeBinding(true);
    binding.show_id = show_id;
    return DocumentBindingStore::EncodeApiKeyBlob(binding);
  }
  // A minute of idle Ticks.
  void Idle() {
    h.now += 61;
    h.monotonic += std::chrono::seconds(61);
    h.service->Tick();
  }
  std::size_t Told(const char* message = kNotSyncing) const {
    std::size_t count = 0;
    for (const std::string& logged : h.LogMessages()) count += logged == message;
    return count;
  }

  EngineHarness h;
  Drawing* front_ = nullptr;
};

TEST_F(DrawingsTest, SecondUntitledDrawingNeitherSyncsNorTouchesTheFirstOnesBinding) {
  Drawing first{"active-document", {}};
  Drawing second{"active-document", {}};
  Show(first);
  h.StoreBinding(MakeBinding(true));
  h.service->NotifyDocumentOpened();
  ASSERT_EQ(h.launches.size(), 1u);
  h.peer().ForgetRun();
  const auto settings = h.host.settings;
  const auto credentials = h.credentials.entries;

  Show(second);
  h.service->NotifyDocumentOpened();
  for (int i = 0; i < 5; ++i) {
    h.now += 61;
    h.monotonic += std::chrono::seconds(61);
    h.service->Tick();
  }
  h.service->Stop();
  h.service->NotifyDocumentClosing();
  EXPECT_EQ(h.launches.size(), 1u);
  EXPECT_TRUE(h.detached.empty());  // the first one's session is not ended
  EXPECT_EQ(h.host.settings, settings);
  EXPECT_EQ(h.credentials.entries, credentials);
  EXPECT_TRUE(h.host.portable_settings.empty());
  EXPECT_EQ(Told(), 0u);  // never connected: nothing to tell

  Show(first);
  h.service->NotifyDocumentActivated();
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.LastRequest().binding.api_key, "key-123");
}

TEST_F(DrawingsTest, TheDrawingWhoseConnectionWasTakenIsToldOnceAndSendsNothing) {
  Drawing original{"/Shows/a.vwx", {}};
  Show(original);
  h.StoreBinding(MakeBinding(true));
  Drawing copy{"/Shows/copy of a.vwx", h.host.portable_settings};

  Show(copy);
  h.service->NotifyDocumentOpened();
  EXPECT_EQ(Told(), 1u);
  h.service->Start();  // takes the document over
  ASSERT_EQ(h.launches.size(), 1u);
  h.peer().ForgetRun();

  Show(original);
  for (int i = 0; i < 3; ++i) {
    h.service->NotifyDocumentActivated();
    h.now += 61;
    h.monotonic += std::chrono::seconds(61);
    h.service->Tick();
  }
  EXPECT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(Told(), 2u);  // once for the copy, once for the original

  h.host.prompt_answers.clear();
  h.service->Start();  // takes it back, without a prompt
  EXPECT_TRUE(h.host.prompt_messages.empty());
  EXPECT_EQ(h.launches.size(), 2u);
}

TEST_F(DrawingsTest, SaveUnderANewPath) {
  Drawing drawing{"active-document", {}};
  Show(drawing);
  h.StoreBinding(MakeBinding(true));
  h.service->NotifyDocumentOpened();
  h.peer().ForgetRun();

  // The first save gives the untitled drawing a path: it goes on syncing.
  h.host.document_identity = "/Shows/b.vwx";
  h.service->NotifyDocumentSaved();
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.LastRequest().binding.document_identity, "/Shows/b.vwx");
  EXPECT_TRUE(h.LastRequest().binding.enabled);
  EXPECT_EQ(h.credentials.entries.count(
                "config_blob__doc__" + DocumentBindingStore::HashDocId("active-document")),
            0u);
  h.peer().ForgetRun();
  h.service->NotifyDocumentSaved();  // a plain save changes nothing
  EXPECT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(Told(), 0u);

  // Save As makes a copy: not syncing until Start, and the user is told once.
  h.host.document_identity = "/Shows/c.vwx";
  h.service->NotifyDocumentSaved();
  h.service->NotifyDocumentSaved();
  h.now += 61;
  h.service->Tick();
  EXPECT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(Told(), 1u);
}

// Each time a drawing loses its connection to another drawing it is told,
// not only the first time in the host session.
TEST_F(DrawingsTest, ADrawingIsToldEachTimeItLosesTheConnection) {
  Drawing original{"/Shows/a.vwx", {}};
  Show(original);
  h.StoreBinding(MakeBinding(true));
  Drawing copy{"/Shows/copy of a.vwx", h.host.portable_settings};
  const auto start_in = [&](Drawing& drawing) {
    Show(drawing);
    h.service->NotifyDocumentActivated();
    h.service->Start();
    h.peer().ForgetRun();
  };
  start_in(copy);      // told as it opens, then takes the document over
  EXPECT_EQ(Told(), 1u);
  start_in(original);  // loses, is told, takes it back
  EXPECT_EQ(Told(), 2u);
  Show(copy);          // loses
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(Told(), 3u);
  Show(original);      // syncs: nothing to tell
  h.service->NotifyDocumentActivated();
  Show(copy);
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(Told(), 3u) << "told twice for one loss";
}

// Open, Start and Save As without saving the old file first: the old file on
// disk holds no sync data, but this computer's settings say it was syncing.
TEST_F(DrawingsTest, AFileWithoutSyncDataIsToldWhenAnotherDrawingTookItsConnection) {
  Drawing opened{"/Shows/a.vwx", {}};
  Show(opened);
  h.host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(MakeBinding(true))};
  h.service->Start();
  h.peer().ForgetRun();
  h.host.document_identity = "/Shows/b.vwx";  // Save As
  opened.identity = "/Shows/b.vwx";
  h.service->NotifyDocumentSaved();
  h.service->Start();
  h.peer().ForgetRun();
  const std::size_t told = Told();
  const std::size_t launches = h.launches.size();

  Drawing old_file{"/Shows/a.vwx", {}};  // opened again, as the disk has it
  Show(old_file);
  h.service->NotifyDocumentOpened();
  Idle();
  EXPECT_EQ(Told(), told + 1);
  EXPECT_EQ(h.launches.size(), launches);
}

// A drawing whose data store drops every write never syncs: Start says so,
// before and after its first save, and stores nothing.
TEST_F(DrawingsTest, AnUntitledDrawingWhoseDataStoreDropsWritesIsToldItCannotSync) {
  Drawing untitled{"active-document", {}};
  untitled.drops_writes = true;
  Show(untitled);
  for (const char* saved_as : {"", "/Shows/b.vwx"}) {
    SCOPED_TRACE(saved_as);
    if (*saved_as != '\0') {
      h.host.document_identity = untitled.identity = saved_as;  // its first save
      h.service->NotifyDocumentSaved();
    }
    h.host.prompt_answers = {BlobFor("show-a")};
    h.service->Start();
    EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
    Idle();
    EXPECT_TRUE(h.launches.empty());
    EXPECT_TRUE(h.credentials.entries.empty());
    EXPECT_EQ(h.host.SettingHoldingSecret("key-123"), "");
  }
  EXPECT_EQ(h.host.prompt_messages.size(), 2u);
}

// One whose data store kept what Start wrote and drops every write after it
// syncs on, under one document GUID, through its first save.
TEST_F(DrawingsTest, AnUntitledDrawingWhoseDataStoreDropsWritesAfterStartSyncsThroughItsFirstSave) {
  Drawing untitled{"active-document", {}};
  Show(untitled);
  h.host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(MakeBinding(true))};
  h.service->Start();
  ASSERT_EQ(h.launches.size(), 1u);
  h.host.drop_portable_writes = untitled.drops_writes = true;
  EXPECT_TRUE(h.LastRequest().binding.enabled);
  const std::string guid = h.LastRequest().binding.document_guid;
  EXPECT_FALSE(guid.empty());
  h.peer().Park(h.SuccessFor(h.LastRequest()));
  Idle();
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.LastRequest().binding.document_guid, guid);
  h.peer().Park(h.SuccessFor(h.LastRequest()));
  h.service->Tick();
  h.peer().ForgetRun();
  const std::size_t launches = h.launches.size();

  h.host.document_identity = "/Shows/b.vwx";  // its first save
  h.service->NotifyDocumentSaved();
  ASSERT_EQ(h.launches.size(), launches + 1);
  EXPECT_EQ(h.LastRequest().binding.document_identity, "/Shows/b.vwx");
  EXPECT_TRUE(h.LastRequest().binding.enabled);
  EXPECT_EQ(h.LastRequest().binding.document_guid, guid);
  EXPECT_EQ(Told(), 0u);
}

TEST_F(DrawingsTest, TheUntitledDrawingThatSyncedLeavesNothingBehindWhenClosedUnsaved) {
  const std::string untitled_blob =
      "config_blob__doc__" + DocumentBindingStore::HashDocId("active-document");
  Drawing first{"active-document", {}};
  Drawing second{"active-document", {}};
  Show(first);
  h.host.prompt_answers = {DocumentBindingStore::EncodeApiKeyBlob(MakeBinding(true))};
  h.service->Start();
  h.peer().ForgetRun();
  ASSERT_EQ(h.credentials.entries.count(untitled_blob), 1u);
  const auto settings = h.host.settings;

  // Another untitled drawing closing leaves them.
  Show(second);
  h.service->NotifyDocumentClosing();
  EXPECT_EQ(h.host.settings, settings);
  EXPECT_EQ(h.credentials.entries.count(untitled_blob), 1u);

  Show(first);
  h.service->NotifyDocumentClosing();
  EXPECT_EQ(h.detached.size(), 1u);  // its session is ended
  EXPECT_EQ(h.credentials.entries.count(untitled_blob), 0u);
  for (const auto& [key, value] : h.host.settings) {
    if (key.find("__doc__") != std::string::npos) {
      EXPECT_EQ(value, "") << key;
    }
  }
}

// Nothing in a data store that lost what it held and drops every write (as a
// host that refuses writes to it does) says the drawing was syncing; the
// engine knows it all the same, also of a drawing that synced without Start,
// and tells the drawing at each loss, also after another drawing was stopped.
TEST_F(DrawingsTest, AWriteDroppingUntitledDrawingIsToldWhenAnotherTakesTheUntitledSettings) {
  Drawing first{"active-document", {}};
  Drawing second{"active-document", {}};
  Show(first);
  h.StoreBinding(MakeBinding(true));  // switched on before: it syncs without Start
  h.service->NotifyDocumentOpened();
  ASSERT_EQ(h.launches.size(), 1u);
  h.peer().ForgetRun();

  Show(second);
  first.portable.clear();
  first.drops_writes = true;
  h.service->NotifyDocumentOpened();
  h.host.prompt_answers = {BlobFor("show-b")};
  h.service->Start();
  ASSERT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(h.LastRequest().binding.show_id, "show-b");
  h.peer().ForgetRun();
  h.service->Stop();  // the second one only
  EXPECT_EQ(Told(), 0u);

  Show(first);
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(Told(), 1u);
  EXPECT_EQ(h.launches.size(), 2u);
  Show(second);
  h.service->NotifyDocumentActivated();
  Show(first);
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(Told(), 1u) << "told twice for one loss";

  // Its Start cannot take the settings back, as the drawing keeps nothing
  // of its own; once the user stopped it, it has nothing to be told.
  h.host.prompt_answers = {BlobFor("show-a")};
  h.service->Start();
  EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
  h.service->Stop();
  Show(second);
  h.service->NotifyDocumentActivated();
  Show(first);
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(Told(), 1u);
  EXPECT_EQ(h.launches.size(), 2u);
}

TEST_F(DrawingsTest, SaveAsOfAFileWhoseDataStoreDropsWritesIsTold) {
  Drawing file{"/Shows/a.vwx", {}};
  Show(file);
  h.StoreBinding(MakeBinding(true));  // switched on before: it syncs without Start
  h.service->NotifyDocumentOpened();
  ASSERT_EQ(h.launches.size(), 1u);
  h.peer().ForgetRun();

  // Its data store loses what it held and drops every write from now on.
  h.host.portable_settings.clear();
  h.host.drop_portable_writes = file.drops_writes = true;
  h.host.document_identity = file.identity = "/Shows/b.vwx";  // Save As
  h.service->NotifyDocumentSaved();
  Idle();
  EXPECT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(Told(), 1u);
  Idle();
  EXPECT_EQ(Told(), 1u);

  // Start there cannot make it the connection's drawing.
  h.host.prompt_answers = {BlobFor("show-a")};
  h.service->Start();
  EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
  Idle();
  EXPECT_EQ(h.launches.size(), 1u);
}

// An untitled drawing the host gives no instance for owns no settings: where
// its data store keeps what is written into it, Start asks for a save first,
// and then syncs; where it does not, saving would not help, and Start says so
// without asking for the key.
class UntitledWithoutInstanceTest : public DrawingsTest {
 protected:
  void StartBeforeAndAfterItsFirstSave(bool drops_writes) {
    Drawing untitled{"active-document", {}, ""};
    untitled.drops_writes = drops_writes;
    Show(untitled);
    h.service->NotifyDocumentOpened();
    h.host.prompt_answers = {BlobFor("show-a")};
    h.service->Start();
    EXPECT_EQ(h.LogMessages(), std::vector<std::string>{drops_writes ? kKeepsNoData : kSaveFirst});
    EXPECT_TRUE(h.host.prompt_messages.empty());
    EXPECT_TRUE(h.credentials.entries.empty());
    Idle();
    EXPECT_TRUE(h.launches.empty());

    h.host.document_identity = untitled.identity = "/Shows/u.vwx";
    h.service->NotifyDocumentSaved();
    h.service->Start();
    EXPECT_EQ(h.host.prompt_messages.size(), 1u);
    if (drops_writes) {
      EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
      Idle();
      EXPECT_TRUE(h.launches.empty());
      EXPECT_TRUE(h.credentials.entries.empty());
    } else {
      EXPECT_EQ(h.LogMessages().back(), kStarted);
      ASSERT_EQ(h.launches.size(), 1u);
      EXPECT_TRUE(h.LastRequest().binding.enabled);
    }
  }
};

TEST_F(UntitledWithoutInstanceTest, KeepingItsDataItSyncsOnceSaved) {
  StartBeforeAndAfterItsFirstSave(false);
}

TEST_F(UntitledWithoutInstanceTest, DroppingItsDataItIsToldItCannotSync) {
  StartBeforeAndAfterItsFirstSave(true);
}

// A file whose data store keeps nothing of what is written into it (the host
// drops every write to it, and may not tell the drawing apart either): Start
// never syncs it, nor its Save As, and the old file opened again sends
// nothing, although the credential store works.
class KeepsNoDataTest : public DrawingsTest {
 protected:
  void SaveAsStartAndOpenTheOldFileAgain(bool host_tells_it_apart) {
    Drawing drawing{"active-document", {}};
    if (!host_tells_it_apart) drawing.instance.clear();
    drawing.drops_writes = true;
    Show(drawing);
    h.service->NotifyDocumentOpened();
    const auto save_as = [&](const char* path) {
      h.host.document_identity = drawing.identity = path;
      h.service->NotifyDocumentSaved();
    };
    const auto start_is_refused = [&] {
      h.host.prompt_answers = {BlobFor("show-a")};
      h.service->Start();
      EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
      h.service->NotifyDocumentMayHaveChanged("vw_edit");
      Idle();
    };
    save_as("/Shows/Old.vwx");
    start_is_refused();
    save_as("/Shows/Old v2.vwx");
    start_is_refused();
    EXPECT_EQ(h.host.prompt_messages.size(), 2u);  // nothing was kept

    Drawing old_file{"/Shows/Old.vwx", {}};
    if (!host_tells_it_apart) old_file.instance.clear();
    old_file.drops_writes = true;
    Show(old_file);
    h.service->NotifyDocumentOpened();
    Idle();
    EXPECT_TRUE(h.launches.empty());
    EXPECT_TRUE(h.detached.empty());
    EXPECT_TRUE(h.credentials.entries.empty());
    EXPECT_EQ(h.host.SettingHoldingSecret("key-123"), "");
    for (const auto& [key, value] : h.host.settings) {
      if (key.rfind("enabled__doc__", 0) == 0) {
        EXPECT_NE(value, "true") << key;
      }
    }
  }
};

TEST_F(KeepsNoDataTest, AFileTheHostTellsApart) { SaveAsStartAndOpenTheOldFileAgain(true); }

TEST_F(KeepsNoDataTest, AFileTheHostCannotTellApart) { SaveAsStartAndOpenTheOldFileAgain(false); }

// A file switched on whose data store holds none of its sync data (saved
// before its first sync, or by a host that dropped the writes): it syncs once
// its data store keeps that data again, and otherwise never, saying why once
// (and not that Start would reconnect it) and switching sync off.
TEST_F(DrawingsTest, AFileSwitchedOnSyncsOnlyOnceItsDataStoreHoldsItsData) {
  Drawing kept{"/Shows/kept.vwx", {}};
  Show(kept);
  h.StoreBinding(MakeBinding(true));
  h.host.portable_settings.clear();
  // Settings of an earlier build, which recorded no GUID with them.
  h.host.settings.erase("document_guid__doc__" + DocumentBindingStore::HashDocId(kept.identity));
  h.service->NotifyDocumentOpened();
  ASSERT_EQ(h.launches.size(), 1u);
  const std::string guid = h.LastRequest().binding.document_guid;
  EXPECT_FALSE(guid.empty());
  EXPECT_EQ(h.host.portable_settings["document_guid"], guid);
  EXPECT_EQ(h.host.portable_settings["last_document_identity"], kept.identity);
  EXPECT_EQ(h.host.portable_settings["config_blob"], BlobFor("show-1"));
  h.peer().ForgetRun();

  Drawing lost{"/Shows/lost.vwx", {}};
  lost.drops_writes = true;
  Show(lost);
  h.StoreBinding(MakeBinding(true));
  h.service->NotifyDocumentOpened();
  Idle();
  Idle();
  EXPECT_EQ(h.launches.size(), 1u);
  EXPECT_EQ(Told(kKeepsNoData), 1u);
  EXPECT_EQ(Told(), 0u);
  EXPECT_FALSE(h.LoadBinding().enabled);

  // One the user started loses what its data store held.
  Drawing started{"/Shows/started.vwx", {}};
  Show(started);
  h.host.prompt_answers = {BlobFor("show-1")};
  h.service->Start();
  ASSERT_EQ(h.launches.size(), 2u);
  h.peer().ForgetRun();
  h.host.portable_settings.clear();
  h.host.drop_portable_writes = started.drops_writes = true;
  Idle();
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(h.launches.size(), 2u);
  EXPECT_EQ(Told(kKeepsNoData), 2u);
  EXPECT_EQ(Told(), 0u);

  // The same, found by the user's Start before any run.
  Drawing restarted{"/Shows/restarted.vwx", {}};
  Show(restarted);
  h.host.prompt_answers = {BlobFor("show-1")};
  h.service->Start();
  ASSERT_EQ(h.launches.size(), 3u);
  h.peer().ForgetRun();
  h.host.portable_settings.clear();
  h.host.drop_portable_writes = restarted.drops_writes = true;
  h.service->Start();
  EXPECT_EQ(h.LogMessages().back(), kKeepsNoData);
  h.service->NotifyDocumentActivated();
  Idle();
  EXPECT_EQ(h.launches.size(), 3u);
  EXPECT_EQ(Told(), 0u);
}

// The credential store refused the blob, so only the drawing's data store kept
// it, and that store then lost everything: the drawing is told it cannot keep
// its sync data (not that its setup is incomplete), whether an idle Tick or
// a run finds it.
TEST_F(DrawingsTest, ADrawingWhoseDataStoreLostTheBlobOnlyItKeptIsToldWhy) {
  h.credentials.refuse_writes = true;
  Drawing found_by_tick{"/Shows/a.vwx", {}};
  Drawing found_by_run{"/Shows/b.vwx", {}};
  std::size_t told = 0;
  for (Drawing* drawing : {&found_by_tick, &found_by_run}) {
    SCOPED_TRACE(drawing->identity);
    Show(*drawing);
    h.host.prompt_answers = {BlobFor("show-1")};
    h.service->Start();
    ASSERT_EQ(h.launches.size(), 1u);
    h.launches.clear();
    h.peer().ForgetRun();
    h.host.portable_settings.clear();
    h.host.drop_portable_writes = drawing->drops_writes = true;
    if (drawing == &found_by_run) h.service->NotifyDocumentActivated();
    Idle();
    Idle();
    EXPECT_EQ(Told(kKeepsNoData), ++told);
    EXPECT_EQ(Told(kSetupIncomplete), 0u);
    EXPECT_TRUE(h.launches.empty());
    EXPECT_FALSE(h.LoadBinding().enabled);
  }
}

// The real host may give a closed drawing's instance to a drawing opened
// later: nothing the engine knew of the closed one applies to it.
TEST_F(DrawingsTest, ADrawingGivenTheInstanceOfAClosedOneIsToldNothing) {
  Drawing closed{"/Shows/a.vwx", {}};
  Show(closed);
  h.host.prompt_answers = {BlobFor("show-a")};
  h.service->Start();
  ASSERT_EQ(h.launches.size(), 1u);
  h.peer().ForgetRun();
  h.service->NotifyDocumentClosing();

  Drawing later{"/Shows/b.vwx", {}, closed.instance};
  Show(later);
  h.service->NotifyDocumentOpened();
  Idle();
  EXPECT_EQ(Told(), 0u);
  EXPECT_EQ(h.launches.size(), 1u);
}

// The note that a drawing was told goes with the drawing when it closes: a
// copy given the closed one's instance is told at its own loss.
TEST_F(DrawingsTest, ACopyGivenTheInstanceOfAClosedCopyIsToldAgain) {
  Drawing original{"/Shows/a.vwx", {}};
  Show(original);
  h.StoreBinding(MakeBinding(true));
  Drawing copy{"/Shows/copy of a.vwx", h.host.portable_settings};
  Show(copy);
  h.service->NotifyDocumentOpened();
  EXPECT_EQ(Told(), 1u);
  h.service->NotifyDocumentClosing();

  Drawing later{"/Shows/another copy of a.vwx", copy.portable, copy.instance};
  Show(later);
  h.service->NotifyDocumentOpened();
  Idle();
  EXPECT_EQ(Told(), 2u);
  EXPECT_TRUE(h.launches.empty());
}

TEST(LifecycleStartTest, AStartWhoseRunCannotBeBuiltIsToldEachTime) {
  EngineHarness h;
  h.host.document_identity = "/Shows/a.vwx";
  h.StoreBinding(MakeBinding(true));
  h.host.extract_hook = [](const StringMap&, const std::vector<std::string>&) -> std::vector<FixturePayload> {
    throw std::runtime_error("host failure");
  };
  const std::vector<std::string> told = {
      "Kestrune Sync: Synchronization stopped unexpectedly. Retrying in 15 seconds.",
      "Kestrune Sync: Synchronization stopped unexpectedly. Retrying in 30 seconds."};
  h.service->Start();
  h.service->Start();
  EXPECT_EQ(h.LogMessages(), told);
  EXPECT_TRUE(h.launches.empty());
}

// The user's Start is a new attempt: the failure of its own run is told, even
// when it repeats the one told last, whatever an earlier run left waiting or
// still had in flight. The retry loop between Starts stays quiet.
TEST(LifecycleStartTest, TheFailureOfAStartsOwnRunIsToldAfterAnEarlierFailure) {
  const std::string failure = "Kestrune Sync: The API key was rejected. Reconnect this document in Kestrune.";
  const std::string told = failure + " Retrying in ";
  const auto fail = [&](EngineHarness& h) {
    SyncService::WorkerResult result;
    result.request = h.LastRequest();
    result.error_message = failure;
    h.peer().Park(result);
  };
  const auto times_told = [&](const EngineHarness& h) {
    std::size_t count = 0;
    for (const std::string& message : h.LogMessages()) count += message.rfind(told, 0) == 0;
    return count;
  };
  struct Case {
    const char* name;
    std::function<void(EngineHarness&)> before_second_start;
    bool second_run_queued;
  };
  const Case cases[] = {
      {"the first Start's failure waits for the host thread", [](EngineHarness&) {}, false},
      {"a retry is in flight",
       [&](EngineHarness& h) {
         h.service->Tick();  // the first failure is told
         h.service->NotifyFocusGained();  // a run that passes the back-off
         ASSERT_EQ(h.LastRequest().trigger, "focus_gain");
       },
       true},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.host.document_identity = "/Shows/a.vwx";
    h.StoreBinding(MakeBinding(true));
    h.service->Start();
    ASSERT_EQ(h.launches.size(), 1u);
    fail(h);
    c.before_second_start(h);
    h.service->Start();
    if (c.second_run_queued) {
      fail(h);  // the retry fails the same way: quiet
      h.service->Tick();
    }
    EXPECT_EQ(times_told(h), 1u);
    ASSERT_EQ(h.LastRequest().trigger, "start");
    fail(h);
    h.service->Tick();
    EXPECT_EQ(times_told(h), 2u) << "the second Start's own failure was not told";
    EXPECT_EQ(h.LogMessages().back().rfind(told, 0), 0u);
    // The retry loop says nothing more.
    h.now += 301;
    h.service->Tick();
    ASSERT_EQ(h.launches.back().request.trigger, "timer");
    fail(h);
    h.service->Tick();
    EXPECT_EQ(times_told(h), 2u);
  }();
}

}  // namespace
}  // namespace LXSync
