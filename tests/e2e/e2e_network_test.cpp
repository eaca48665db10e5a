// The desktop application going away and coming back: the back-off with its
// log line, recovery when the user returns to the host, and discovery of the
// application on another port of the scanned range. These tests scan the
// loopback ports 51000 to 51511 and listen there, so ctest runs them one at a
// time (resource lock "lxsync_discovery_ports").
#include <algorithm>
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
