// The desktop application going away and coming back: the back-off with its
// log line, recovery when the user returns to the host, and discovery of the
// application on another port of the scanned range. These tests scan the
// loopback ports 51000 to 51511 and listen there, so ctest runs them one at a
// time (resource lock "lxsync_discovery_ports").
#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "E2ETestSupport.h"

namespace E2E {
namespace {

constexpr const char* kNotFound =
    "Kestrune Sync: The desktop app was not found. Start Kestrune and try again. Retrying in 15 "
    "seconds.";

TEST(E2ENetwork, TheStandInDownBacksOffOnceAndRecoversWhenItIsBack) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());

    // Kestrune quits while the host is idle.
    host.Quiesce();
    host.Stub().Stop();
    ASSERT_TRUE(host.WaitForLog(kNotFound));
    EXPECT_EQ(host.MessageArea(), kNotFound);
    EXPECT_EQ(host.LogMessages().back(), kNotFound);

    // During the back-off: edits wait, and a failed retry of the user's is
    // not logged again (the same sentence).
    host.session.EditParam(host.devices[0], "Purpose", "Edited while Kestrune is away");
    host.session.PumpFor(200ms);
    host.session.Notify(KestruneSimCode("AppA"), 0);
    host.session.PumpFor(300ms);
    EXPECT_EQ(host.CountLog(kNotFound), 1);

    // Kestrune is back on its port; the user returns to the host.
    ASSERT_TRUE(host.Stub().Start());
    const std::uint64_t mark = host.Mark();
    const std::size_t from = host.ObservationCount();
    host.session.Notify(KestruneSimCode("AppA"), 0);
    const auto observation = host.WaitForObservation("vw_edit", from);
    ASSERT_TRUE(observation) << "no observation after the desktop app came back";
    EXPECT_EQ(observation->observation_type, "full");  // after failures
    EXPECT_EQ(observation->locally_changed_uids, std::vector<std::string>{host.devices[0]->uuid});
    // The error shown is cleared; polling resumes once the quiet time is over.
    EXPECT_TRUE(host.PumpUntil([&] { return host.MessageArea().empty(); }));
    EXPECT_TRUE(host.PumpUntil(
        [&] { return !host.RequestsAfter(mark, DesktopRequestKind::ApplyWait).empty(); }));
    EXPECT_EQ(host.CountLog(kNotFound), 1);
  });
}

// The user chooses Start again while the failure of the last one still waits
// for the host thread (no host event since): that failure is told, and then
// the failure of the new Start's own run, although it is the same sentence.
TEST(E2ENetwork, AStartMeetingAWaitingFailureTellsItsOwnRunsFailure) {
  const std::string wrong_key = "e2e-wrong-key-7b21";
  const struct {
    const char* name;
    bool desktop_down;
    std::string sentence;
  } cases[] = {
      {"the key rejected", false,
       "Kestrune Sync: The API key was rejected. Reconnect this document in Kestrune."},
      {"no desktop app", true,
       "Kestrune Sync: The desktop app was not found. Start Kestrune and try again."},
  };
  E2EOptions options;
  options.other_secrets = {wrong_key};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunIsolated(options, [&](E2EHost& host) {
      const auto told = [&] { return host.CountFailureTold(c.sentence); };
      const std::string blob = c.desktop_down ? host.Blob() : host.Blob(wrong_key);
      host.Quiesce();
      if (c.desktop_down) host.Stub().Stop();
      ASSERT_TRUE(host.session.StartSync(blob));
      // The host stays idle while the run fails.
      if (c.desktop_down) {
        std::this_thread::sleep_for(3s);
      } else {
        const auto answered = [&] {
          for (const auto& request : host.Stub().Requests(DesktopRequestKind::Handshake))
            if (request.answered) return true;
          return false;
        };
        for (int i = 0; i < 3000 && !answered(); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
      }
      EXPECT_EQ(told(), 0);

      ASSERT_TRUE(host.session.StartSync(std::nullopt));
      ASSERT_TRUE(host.PumpUntil([&] { return told() == 2; }))
          << "the second Start's own failure was not told";
      EXPECT_EQ(host.LogMessages().back().rfind(c.sentence + " Retrying in ", 0), 0u);
      EXPECT_EQ(host.MessageArea().rfind(c.sentence, 0), 0u);
      EXPECT_EQ(host.CountLog("Kestrune Sync started."), 2);
    });
  }
}

TEST(E2ENetwork, TheStandInMovedToAScannedPortIsFoundAgain) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    const int old_port = host.Stub().Port();

    // Kestrune restarts on a port of the scanned range.
    host.Quiesce();
    std::unique_ptr<DesktopStub> moved;
    host.ReplaceStub(nullptr);
    for (int port = kScanFirstPort; port < kScanEndPort && !moved; ++port) {
      if (port != old_port) moved = StartStub(kApiKey, port);
    }
    ASSERT_TRUE(moved) << "no free port in the scanned range";
    const int new_port = moved->Port();
    host.ReplaceStub(std::move(moved));

    host.session.Notify(KestruneSimCode("AppA"), 0);
    const auto observation = host.WaitForObservation("focus_gain", 0);
    ASSERT_TRUE(observation) << "the moved desktop app was not found";
    EXPECT_TRUE(host.WaitForLog("Kestrune Sync reconnected to the desktop app."));
    const auto discoveries = host.Stub().Requests(DesktopRequestKind::Discovery);
    ASSERT_FALSE(discoveries.empty());
    const auto sessions = host.Stub().Sessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.front().document_identity, kDocument);

    // The binding now names the new port: later runs ask it first and need
    // no scan, so each run's discovery is one request to it. The engine
    // keeps running meanwhile, and a run that has only just begun has asked
    // discovery but not yet shaken hands: the runs counted are those up to
    // the last handshake, in one snapshot of the requests.
    ASSERT_TRUE(host.WaitForPoll());
    ASSERT_TRUE(host.WaitForPoll());
    auto requests = host.Stub().Requests();
    std::sort(
        requests.begin(), requests.end(),
        [](const RecordedRequest& a, const RecordedRequest& b) { return a.sequence < b.sequence; });
    std::size_t runs = 0;
    std::size_t asked = 0;
    std::size_t asked_by_runs = 0;
    for (const RecordedRequest& request : requests) {
      if (request.kind == DesktopRequestKind::Discovery) ++asked;
      if (request.kind == DesktopRequestKind::Handshake) {
        ++runs;
        asked_by_runs = asked;
      }
    }
    EXPECT_GE(runs, 2u);
    EXPECT_EQ(asked_by_runs, runs);
    EXPECT_EQ(host.CountLog("Kestrune Sync reconnected to the desktop app."), 1);
    EXPECT_EQ(host.Stub().Port(), new_port);
  });
}

}  // namespace
}  // namespace E2E
