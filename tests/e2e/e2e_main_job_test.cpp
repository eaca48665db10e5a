// The main job as a person runs it: kestrune-sim with its scripted show
// change against the desktop stand-in, and with --connect against a service
// of our choosing, loading the module built for tests (--module). Its exit
// status tells whether every instruction ended as expected; its output never
// shows an API key or a connection blob.
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>

#include "E2ETestSupport.h"

namespace E2E {
namespace {

struct JobRun {
  int status = -1;
  std::string output;
};

JobRun RunMainJob(const std::string& arguments) {
  JobRun run;
  // Bounded in time (ended by its process id after two minutes, killed five
  // seconds later if it is still there) and reading nothing of the runner's
  // input, so that a hanging job cannot outlive the test.
  const std::string command = std::string("timeout -k 5 120 '") + KESTRUNE_SIM_PATH +
                              "' --module '" + ModulePath() + "' " + arguments +
                              " < /dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(E2EMainJob, TheScriptedShowChangeEndsAsExpected) {
  const JobRun run = RunMainJob("--devices 6 --edit-every 0.2 --seconds 1.5");
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.output, "Simulated host: module " + ModulePath() + " loaded"));
  EXPECT_TRUE(Contains(run.output, "Every instruction ended as expected."));
  for (const char* part : {"== Sync log", "Kestrune Sync started.", "Kestrune Sync stopped.",
                           "== Lighting Devices before -> after", "== Instructions",
                           "== Figures", "Longest host-thread time of one notification",
                           "Key light\\nDown stage left", "Ros\xC3\xA9", "Host edits delivered"}) {
    EXPECT_TRUE(Contains(run.output, part)) << part;
  }
  // The stand-in's key is made up for the run: "demo-" and 32 hex digits.
  EXPECT_FALSE(std::regex_search(run.output, std::regex("demo-[0-9a-f]{32}")));
  EXPECT_FALSE(Contains(run.output, "LXCFG1"));
  EXPECT_FALSE(Contains(run.output, Hex("demo-", true)));
}

TEST(E2EMainJob, ConnectSyncsWithTheServiceTheBlobNames) {
  const std::string key = "e2e-connect-key-5d0e";
  auto stub = StartStub(key);
  ASSERT_TRUE(stub);
  const std::string blob = KestruneSimSession::ConnectionBlob(stub->BaseUrl(), kShowId, key);
  const JobRun run = RunMainJob("--connect '" + blob + "' --seconds 1 --devices 5 --document /tmp/other.vwx");
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.output, "The sync ran without failures."));
  ASSERT_FALSE(stub->Observations().empty());
  EXPECT_EQ(stub->Observations().front().objects.size(), 5u);
  EXPECT_EQ(stub->Sessions().front().document_identity, "/tmp/other.vwx");
  ASSERT_TRUE(stub->WaitForAnswered(DesktopRequestKind::Disconnect, 1, kE2EWait));
  EXPECT_EQ(stub->Disconnects().front().reason, "stopped");
  ExpectNoSecret("the main job's output", run.output, {key});
}

// A service sends a very long "Color": the device table shows it cut, with
// the mark that it goes on, and the other rows are not padded to it.
TEST(E2EMainJob, AVeryLongValueIsShownCut) {
  const std::string key = "e2e-connect-key-3b19";
  auto stub = StartStub(key);
  ASSERT_TRUE(stub);
  const std::string color(1'000'000, 'c');
  stub->QueueUpdateFields(KestruneSimSession::DemoUuid(0), {{"Color", color}});
  const std::string blob = KestruneSimSession::ConnectionBlob(stub->BaseUrl(), kShowId, key);
  const JobRun run = RunMainJob("--connect '" + blob + "' --seconds 1.5 --devices 6");
  EXPECT_EQ(run.status, 0) << run.output.substr(0, 4000);
  EXPECT_LT(run.output.size(), 64u * 1024) << run.output.substr(0, 4000);
  EXPECT_TRUE(Contains(run.output, std::string(30, 'c') + "\xE2\x80\xA6")) << run.output;
  ASSERT_TRUE(stub->WaitForAnswered(DesktopRequestKind::ApplyAck, 1, kE2EWait));
  EXPECT_EQ(stub->Acks().front().status, "applied");
}

TEST(E2EMainJob, AFailingServiceOrAWrongOptionGivesANonZeroStatus) {
  const std::string key = "e2e-connect-key-77aa";
  auto stub = StartStub("another-key");
  ASSERT_TRUE(stub);
  const std::string blob = KestruneSimSession::ConnectionBlob(stub->BaseUrl(), kShowId, key);
  JobRun run = RunMainJob("--connect '" + blob + "' --seconds 0.5 --devices 2");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "The API key was rejected.")) << run.output;
  ExpectNoSecret("the main job's output", run.output, {key});

  run = RunMainJob("--devices many");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.output, "Usage: kestrune-sim")) << run.output;
}

}  // namespace
}  // namespace E2E
