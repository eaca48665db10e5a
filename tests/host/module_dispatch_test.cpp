// The built module against the desktop stand-in: every notification code of
// the dispatch table reaches its engine operation, seen from the outside as
// the runs (by trigger) and disconnects that the engine then makes. One
// module, one engine, one drawing: the phases run in order in one test.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DesktopStub.h"
#include "ModuleTestSupport.h"

namespace {

using namespace ModuleTest;
using LXSync::Testing::DesktopRequestKind;
using LXSync::Testing::DesktopStub;

std::string UpperHex(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

class ModuleDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IsolateFromUserSession();
    stub_.SetApplyWaitLimit(std::chrono::milliseconds(10));
    ASSERT_TRUE(stub_.Start());
    sdk_.OpenDocument("/shows/dispatch.vwx");
    std::string error;
    ASSERT_TRUE(loader_.Load(ModulePath(), &error)) << error;
    ASSERT_TRUE(loader_.Start());
  }

  std::string Blob() const {
    return "LXCFG1:" + UpperHex(stub_.BaseUrl() + "\n" + stub_.options().show_id + "\n" +
                                stub_.options().api_key);
  }

  // Sends the host's after-event notification until `done` holds (at most
  // 30 s: long, so that a busy machine slows the test without failing it).
  bool Pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      loader_.Notify(Code("AFTE"));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The request sequence number reached so far.
  std::uint64_t Mark() const {
    const auto requests = stub_.Requests();
    return requests.empty() ? 0 : requests.back().sequence;
  }
  // Triggers named by the requests after `mark`, by request kind.
  bool SawTrigger(std::uint64_t mark, const std::string& trigger,
                  DesktopRequestKind kind = DesktopRequestKind::Any) const {
    for (const auto& request : stub_.Requests()) {
      if (request.sequence <= mark || !request.body_is_json) continue;
      if (kind != DesktopRequestKind::Any && request.kind != kind) continue;
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("trigger") && body["trigger"] == trigger) return true;
    }
    return false;
  }
  // A run that observed with `trigger` after `mark` has completed: the
  // engine went back to polling after it, so its baseline is in place. (Only
  // its answered pull would not do: its completion may still be to come, and
  // an edit notified before it finds no baseline. The next poll may come up
  // to a second after a wait that was answered at once.)
  bool ObservedThenPolled(std::uint64_t mark, const std::string& trigger) {
    return Pump([&] {
      return SawTrigger(mark, trigger, DesktopRequestKind::Observation) &&
             SawTrigger(ObservationMark(mark, trigger), "apply_wait", DesktopRequestKind::ApplyWait);
    });
  }
  std::uint64_t ObservationMark(std::uint64_t mark, const std::string& trigger) const {
    for (const auto& request : stub_.Requests()) {
      if (request.sequence > mark && request.kind == DesktopRequestKind::Observation &&
          request.body.find("\"trigger\":\"" + trigger + "\"") != std::string::npos) {
        return request.sequence;
      }
    }
    return ~std::uint64_t{0};
  }

  DesktopStub stub_;
  SimHost::SimSDK sdk_;
  SimHost::SimModuleLoader loader_{sdk_};
};

TEST_F(ModuleDispatchTest, EveryCodeReachesItsEngineOperation) {
  // Start from the menu with the connection blob typed at the prompt.
  sdk_.ScriptDialog(SimHost::SimDialogScript{false, {{5, Blob()}}, {1}, nullptr});
  ASSERT_TRUE(loader_.ExecuteMenu("CExtStartSyncCommand"));
  EXPECT_EQ(sdk_.Dialogs().back().title, "Kestrune API Key");
  ASSERT_TRUE(ObservedThenPolled(0, "start")) << "start never completed";

  // 'dcop' opens: a run without observation (queued behind a run in flight,
  // it gives way to what follows it), then the full observation.
  std::uint64_t mark = Mark();
  loader_.Notify(Code("dcop"));
  EXPECT_TRUE(ObservedThenPolled(mark, "document_open_ready"));

  // 'DOCC' activates, the same way.
  mark = Mark();
  loader_.Notify(Code("DOCC"));
  EXPECT_TRUE(ObservedThenPolled(mark, "document_activate_ready"));

  // Each edit code reports a possible change: a "vw_edit" observation.
  for (const char* code : {"Edit", "Ratt", "Rdet", "RfdC", "RfvC", "Pste", "Udee", "PObj",
                           "PlUp"}) {
    SCOPED_TRACE(code);
    mark = Mark();
    const char text[5] = {code[0], code[1], code[2], code[3], 0};
    loader_.Notify(Code(text));
    EXPECT_TRUE(ObservedThenPolled(mark, "vw_edit"));
  }

  // 'dcps' after an edit saves: a "document_save" observation.
  mark = Mark();
  loader_.Notify(Code("Edit"));
  loader_.Notify(Code("dcps"));
  EXPECT_TRUE(ObservedThenPolled(mark, "document_save"));

  // 'AppA' with a datum other than 1 is focus gained.
  mark = Mark();
  loader_.Notify(Code("AppA"), 2);
  EXPECT_TRUE(Pump([&] { return SawTrigger(mark, "focus_gain"); }));

  // 'DCLS' and 'APSD' both close: each ends the session at the desktop.
  loader_.Notify(Code("DCLS"));
  EXPECT_TRUE(stub_.WaitForAnswered(DesktopRequestKind::Disconnect, 1, std::chrono::seconds(30)));
  loader_.Notify(Code("APSD"));
  EXPECT_TRUE(stub_.WaitForAnswered(DesktopRequestKind::Disconnect, 2, std::chrono::seconds(30)));
  const auto disconnects = stub_.Disconnects();
  ASSERT_EQ(disconnects.size(), 2u);
  for (const auto& disconnect : disconnects) EXPECT_EQ(disconnect.reason, "document_close");

  EXPECT_TRUE(stub_.Violations().empty());
  EXPECT_EQ(sdk_.Components().LiveObjects(), 0);
}

}  // namespace
