// Setting a drawing up and taking it down from the menu: the first start with
// its prompt, a copied drawing, stop and reset with their disconnects, and an
// API key that the desktop application rejects.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "E2ETestSupport.h"

namespace E2E {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kSetupIncomplete = "Kestrune Sync: Setup is incomplete.";
constexpr const char* kInvalidKey = "Kestrune Sync: The API key is invalid.";
constexpr const char* kStarted = "Kestrune Sync started.";
constexpr const char* kStopped = "Kestrune Sync stopped.";
constexpr const char* kReset = "Kestrune Sync settings reset.";
constexpr const char* kCopied = "Kestrune Sync: Copied document detected. Start Sync to reconnect it.";

TEST(E2ESetup, FirstStartCancelledThenABadBlobThenOk) {
  RunIsolated([](E2EHost& host) {
    // Cancelled: only the setup sentence, and nothing goes out.
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.session.PromptsShown(), 1);
    EXPECT_EQ(host.LogMessages(), Strings{kSetupIncomplete});
    EXPECT_EQ(host.MessageArea(), kSetupIncomplete);

    // Texts that do not decode: the invalid-key sentence, then the setup one.
    const std::string good = host.Blob();
    std::string lower_prefix = good;
    lower_prefix.replace(0, 6, "lxcfg1");
    for (const std::string& bad : {std::string("LXCFG1:ZZ"), lower_prefix, " " + good,
                                   std::string("LXCFG1:") + Hex("http://127.0.0.1:1\n\nkey", true)}) {
      ASSERT_TRUE(host.session.StartSync(bad));
    }
    Strings expected{kSetupIncomplete};
    for (int i = 0; i < 4; ++i) {
      expected.push_back(kInvalidKey);
      expected.push_back(kSetupIncomplete);
    }
    EXPECT_EQ(host.LogMessages(), expected);
    host.session.PumpFor(100ms);
    EXPECT_EQ(host.Stub().RequestCount(), 0u) << "an unconfigured drawing must not sync";

    // The connection blob: the prompt, then the sync with the stand-in.
    const SimHost::SimDialog* prompt = nullptr;
    ASSERT_TRUE(host.session.StartSync(good));
    for (const auto& dialog : host.session.Sdk().Dialogs())
      if (dialog.title == "Kestrune API Key") prompt = &dialog;
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->default_button, "OK");
    EXPECT_EQ(prompt->cancel_button, "Cancel");
    EXPECT_EQ(prompt->items.at(4).text, "Kestrune API Key");
    EXPECT_EQ(host.session.PromptsShown(), 6);
    EXPECT_EQ(host.LogMessages().back(), kStarted);
    ASSERT_TRUE(host.WaitForBaseline());

    const auto sessions = host.Stub().Sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.front().document_identity, kDocument);
    EXPECT_EQ(sessions.front().document_id.rfind("vwdoc-", 0), 0u);
    const auto observations = host.Stub().Observations();
    ASSERT_FALSE(observations.empty());
    const auto& first = observations.front();
    EXPECT_EQ(first.observation_type, "full");
    ASSERT_EQ(first.objects.size(), host.devices.size());
    EXPECT_EQ(first.objects.front().vectorworks_uid, host.devices.front()->uuid);
    EXPECT_EQ(first.objects.front().fields.at("Channel"), "1");
    EXPECT_EQ(first.objects.front().fields.at("Device Type"), "Spot 575");
    EXPECT_EQ(first.objects.front().fields.at("X"), "-5500");
    EXPECT_EQ(first.objects.front().fields.at("Rotation"), "-90");
    EXPECT_EQ(host.Stub().Catalogs().size(), 1u);
    EXPECT_TRUE(host.Stub().Violations().empty());
  });
}

TEST(E2ESetup, ACopiedDrawingStaysDisabledUntilStartAndThenKeepsItsIdentity) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    const std::string original_guid = host.Stub().Sessions().front().document_id;

    // The file is copied elsewhere and opened: only the drawing's own data
    // travels with it, so its binding comes from the copy inside the drawing.
    host.Quiesce();
    const std::string copy_path = "/Shows/E2E/Plot copy.vwx";
    host.session.OpenCopyOfDocument(host.document, copy_path);
    host.session.PumpFor(300ms);
    for (const auto& session : host.Stub().Sessions())
      EXPECT_NE(session.document_identity, copy_path) << "a copied drawing synced before Start";

    const int prompts = host.session.PromptsShown();
    const std::size_t log_size = host.LogMessages().size();
    const std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.session.PromptsShown(), prompts) << "the copy asked for the blob again";
    const Strings log = host.LogMessages();
    EXPECT_EQ(Strings(log.begin() + static_cast<long>(log_size), log.end()),
              (Strings{kCopied, kStarted}));
    ASSERT_TRUE(host.WaitForBaseline(mark));

    const auto sessions = host.Stub().Sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back().document_identity, copy_path);
    EXPECT_EQ(sessions.back().document_id, original_guid);

    // From now on the copy's binding is its own: no further note on a start.
    host.session.StopSync();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.CountLog(kCopied), 1);
  });
}

TEST(E2ESetup, StopAndResetEndTheSessionAndResetForgetsTheBlob) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    const std::string guid = host.Stub().Sessions().front().document_id;

    ASSERT_TRUE(host.session.StopSync());
    EXPECT_EQ(host.LogMessages().back(), kStopped);
    ASSERT_TRUE(host.Stub().WaitForAnswered(DesktopRequestKind::Disconnect, 1, kE2EWait));
    auto disconnects = host.Stub().Disconnects();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].reason, "stopped");
    EXPECT_EQ(disconnects[0].document_id, guid);

    // Stopped: no run starts, whatever the host sends.
    host.Quiesce();  // a run in flight has ended
    std::uint64_t mark = host.Mark();
    host.session.Notify(KestruneSimCode("DOCC"));
    host.session.EditParam(host.devices[0], "Purpose", "Edited while stopped");
    host.session.PumpFor(200ms);
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Any).empty());

    // Started again without a prompt: the blob is still known.
    const int prompts = host.session.PromptsShown();
    mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.session.PromptsShown(), prompts);
    EXPECT_EQ(host.LogMessages().back(), kStarted);
    ASSERT_TRUE(host.WaitForBaseline(mark));

    ASSERT_TRUE(host.session.ResetSyncConfiguration());
    EXPECT_EQ(host.LogMessages().back(), kReset);
    ASSERT_TRUE(host.Stub().WaitForAnswered(DesktopRequestKind::Disconnect, 2, kE2EWait));
    disconnects = host.Stub().Disconnects();
    ASSERT_EQ(disconnects.size(), 2u);
    EXPECT_EQ(disconnects[1].reason, "reset");
    EXPECT_EQ(disconnects[1].document_id, guid);

    host.Quiesce();  // a run in flight has ended
    mark = host.Mark();
    host.session.PumpFor(200ms);
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Any).empty());

    // Reset forgot the blob: Start asks again; cancelled, nothing happens.
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.session.PromptsShown(), prompts + 1);
    EXPECT_EQ(host.LogMessages().back(), kSetupIncomplete);

    // A new blob binds the drawing again under the identity it kept.
    mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(host.Blob()));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    EXPECT_EQ(host.Stub().Sessions().back().document_id, guid);
    EXPECT_TRUE(host.Stub().Violations().empty());
  });
}

TEST(E2ESetup, ARejectedApiKeyIsReportedOnceAndBacksOff) {
  const std::string wrong_key = "e2e-wrong-key-91b2";
  E2EOptions options;
  options.other_secrets = {wrong_key};
  RunIsolated(options, [&](E2EHost& host) {
    ASSERT_TRUE(host.session.StartSync(host.Blob(wrong_key)));
    EXPECT_EQ(host.LogMessages().back(), kStarted);
    const std::string rejected =
        "Kestrune Sync: The API key was rejected. Reconnect this document in Kestrune. Retrying in 15 "
        "seconds.";
    ASSERT_TRUE(host.WaitForLog(rejected));
    EXPECT_EQ(host.MessageArea(), rejected);

    const auto handshakes = host.Stub().Requests(DesktopRequestKind::Handshake);
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].status, 401);
    EXPECT_EQ(handshakes[0].Header("X-LX-API-Key"), wrong_key);

    // The back-off holds the timed runs: nothing more is sent.
    host.session.PumpFor(300ms);
    EXPECT_EQ(host.Stub().RequestCount(DesktopRequestKind::Handshake), 1u);
    // An edit before the first observation asks for one, which passes the
    // back-off; it fails the same way and is not logged again.
    host.session.EditParam(host.devices[1], "Purpose", "Edited during the back-off");
    ASSERT_TRUE(host.PumpUntil(
        [&] { return host.Stub().RequestCount(DesktopRequestKind::Handshake) == 2; }));
    host.session.PumpFor(300ms);
    EXPECT_EQ(host.Stub().RequestCount(DesktopRequestKind::Handshake), 2u);
    EXPECT_EQ(host.Stub().RequestCount(DesktopRequestKind::Observation), 0u);
    EXPECT_EQ(host.CountLog(rejected), 1);
  });
}

// Each Start of the user's is a new attempt: its failure is told again, even
// when it repeats the last one, and Start asks for no new blob while the
// drawing has one. Reset, then Start with the right blob, syncs.
TEST(E2ESetup, AFailureIsToldAgainAfterEveryStart) {
  const std::string wrong_key = "e2e-wrong-key-5d0e";
  const struct {
    const char* name;
    std::function<std::string(E2EHost&)> blob;
    const char* sentence;
  } cases[] = {
      {"a rejected key", [&](E2EHost& host) { return host.Blob(wrong_key); },
       "Kestrune Sync: The API key was rejected. Reconnect this document in Kestrune."},
      {"a show that does not exist",
       [](E2EHost& host) {
         return KestruneSimSession::ConnectionBlob(host.Stub().BaseUrl(), "e2e-gone-show", kApiKey);
       },
       "Kestrune Sync: The linked show is no longer available."},
  };
  E2EOptions options;
  options.other_secrets = {wrong_key};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunIsolated(options, [&](E2EHost& host) {
      const std::string sentence = c.sentence;
      const auto told = [&] { return host.CountFailureTold(sentence); };
      const auto told_times = [&](int times) {
        return host.PumpUntil([&] { return told() == times; });
      };

      ASSERT_TRUE(host.session.StartSync(c.blob(host)));
      ASSERT_TRUE(told_times(1));
      const int prompts = host.session.PromptsShown();

      ASSERT_TRUE(host.session.StartSync(std::nullopt));
      EXPECT_EQ(host.CountLog(kStarted), 2);
      ASSERT_TRUE(told_times(2)) << "a Start that failed again was not told";
      EXPECT_EQ(host.MessageArea().rfind(sentence, 0), 0u);

      ASSERT_TRUE(host.session.StopSync());
      ASSERT_TRUE(host.session.StartSync(std::nullopt));
      ASSERT_TRUE(told_times(3)) << "a Start after Stop that failed again was not told";
      EXPECT_EQ(host.session.PromptsShown(), prompts) << "Start asked for a new blob";
      // The retry loop between Starts says nothing more.
      host.session.EditParam(host.devices[1], "Purpose", "Edited during the back-off");
      host.session.PumpFor(300ms);
      EXPECT_EQ(told(), 3);

      ASSERT_TRUE(host.session.ResetSyncConfiguration());
      const std::uint64_t mark = host.Mark();
      ASSERT_TRUE(host.session.StartSync(host.Blob()));
      EXPECT_EQ(host.session.PromptsShown(), prompts + 1);
      ASSERT_TRUE(host.WaitForBaseline(mark));
    });
  }
}

// The module these scenarios load waits for discovery as long as a busy
// machine needs: a desktop app that answers discovery only after half a
// second (the shipped module gives up far sooner) is found, and the drawing
// syncs without a "not found" in the log.
TEST(E2ESetup, TheModuleForTestsWaitsForASlowDiscoveryAnswer) {
  RunIsolated([](E2EHost& host) {
    host.Stub().InjectFault(DesktopRequestKind::Discovery, LXSync::Testing::Fault::Delay(500ms));
    ASSERT_TRUE(host.StartAndSettle()) << "the slow desktop app was not found";
    EXPECT_GE(host.Stub().RequestCount(DesktopRequestKind::Discovery), 1u);
    for (const std::string& message : host.LogMessages())
      EXPECT_EQ(message.find("was not found"), std::string::npos) << message;
  });
}

}  // namespace
}  // namespace E2E
