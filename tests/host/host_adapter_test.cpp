// The host adapter against the simulated host, in process: identity, saved
// settings, the portable store in the drawing, the prompt, the sync log and
// the transient message with an injected monotonic clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "DocumentBindingStore.h"
#include "IFileIdentifier.h"
#include "IInfoBar.h"
#include "SimSDK.h"
#include "VW2026HostAdapter.h"

namespace {

using LXSync::AlertSeverity;
using SimHost::SimDialog;
using SimHost::SimDialogScript;

// The injected clock counts nanoseconds, so a lifetime such as 5 * kSecond is 5,000,000,000 ticks.
constexpr std::int64_t kSecond = 1'000'000'000;
// The tag under which the adapter keeps its store node on the document object; StorePayload and
// the node checks look it up by this tag.
constexpr OSType kStoreTag = MakeOSType('K', 'S', 'k', 's');

// The time FakeNow hands the adapter. The adapter takes a plain function pointer, so the state it
// reads lives at namespace scope, and tests move it forward to cross message deadlines.
std::int64_t gNowNanos = 0;
std::int64_t FakeNow() { return gNowNanos; }

// Each test gets a freshly installed simulated host with one open document. The adapter is one
// process-wide object, so its log and shown message carry over from test to test.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk_.InstallInProcess();
    document_ = sdk_.OpenDocument("/shows/Main Stage.vwx");
    // The adapter is process-wide: clear a message an earlier test left shown.
    host().SetMonotonicClockForTesting(&FakeNow);
    // Jumping far ahead makes any message an earlier test left shown expire, so the following
    // UpdateMinorAlert clears it before this test starts.
    gNowNanos = std::numeric_limits<std::int64_t>::max() / 2;
    host().UpdateMinorAlert();
    // A fixed start of 1000 s, so each test measures its deadlines from a known time.
    gNowNanos = 1000 * kSecond;
    // Resetting after the cleanup means the counts a test checks come only from its own calls.
    sdk_.Calls().ResetCounts();
  }
  // Hands the adapter back its own clock, so nothing outside this file keeps reading FakeNow.
  void TearDown() override { host().SetMonotonicClockForTesting(nullptr); }

  static LXSync::VW2026HostAdapter& host() { return LXSync::GetVW2026HostAdapter(); }
  // The active document's object, where the portable store hangs as a tagged node.
  MCObjectHandle DocumentObject() {
    return SimHost::ToHandle(sdk_.ActiveDocument()->document_object.get());
  }
  // Gives empty bytes both when there is no node and when there are several. A comparison with an
  // expected payload therefore also proves there is exactly one node.
  std::vector<Uint8> StorePayload() {
    const auto nodes = sdk_.TaggedNodesOf(DocumentObject(), kStoreTag);
    if (nodes.size() != 1) return {};
    return sdk_.TaggedNodePayload(nodes.front());
  }
  // Dialogs are recorded in the order they were made, so the last one is the dialog from the most
  // recent call.
  const SimDialog& LastDialog() { return sdk_.Dialogs().back(); }
  // The text of the log dialog's edit item.
  std::string ShownLogText() {
    // Item 5 is the dialog's edit item; LogDialogLayout checks its size.
    host().ShowLog();
    return LastDialog().items.at(5).text;
  }

  SimHost::SimSDK sdk_;
  int document_ = 0;
};

// Declared first: the log belongs to the process, so it is empty only before
// any other test logs.
TEST_F(AdapterTest, LogOfAFreshSessionSaysItIsEmptyThenCountsOneEntry) {
  // The empty-log wording only appears while the process log has no entries at all.
  EXPECT_EQ(ShownLogText(), "No Kestrune sync log entries for this Vectorworks session.");
  host().Log("first line", AlertSeverity::Info);
  const std::string text = ShownLogText();
  // rfind with position 0 only tries a match at the start, so a result of 0 is a starts-with test.
  EXPECT_EQ(text.rfind("Kestrune Sync Log - latest 1 entries\r\n\r\n", 0), 0u) << text;
}

// -- identity --

struct IdentityCase {
  const char* name;
  // Alters a freshly opened simulated host before the identity is read, for example by moving the
  // path or injecting a component fault.
  std::function<void(SimHost::SimSDK&)> arrange;
  std::string expected;
};

// Every failure path gives the same fallback text instead of an error. LiveObjects of 0 shows that
// each queried interface was released on those paths too.
TEST_F(AdapterTest, IdentityIsThePathOrTheFallbackAndTheInterfaceIsAlwaysReleased) {
  using VectorWorks::Filing::IID_FileIdentifier;
  const std::vector<IdentityCase> cases = {
      {"path", [](SimHost::SimSDK&) {}, "/shows/Main Stage.vwx"},
      {"non-ascii path",
       [](SimHost::SimSDK& sdk) { sdk.ActiveDocument()->path = "/shows/Bühne Ω.vwx"; },
       "/shows/Bühne Ω.vwx"},
      {"query fails",
       [](SimHost::SimSDK& sdk) { sdk.Components().FailQuery(IID_FileIdentifier, 5); },
       "active-document"},
      {"query gives nothing",
       [](SimHost::SimSDK& sdk) { sdk.Components().EmptyQuery(IID_FileIdentifier); },
       "active-document"},
      {"identify fails", [](SimHost::SimSDK& sdk) { sdk.Faults().identify_fails = true; },
       "active-document"},
      {"empty path", [](SimHost::SimSDK& sdk) { sdk.Faults().empty_path = true; },
       "active-document"},
      {"never saved", [](SimHost::SimSDK& sdk) { sdk.ActiveDocument()->path.clear(); },
       "active-document"},
      {"no active document", [](SimHost::SimSDK& sdk) { sdk.DeactivateAll(); },
       "active-document"},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate host per case keeps one case's faults and path changes out of the next.
    SimHost::SimSDK sdk;
    sdk.InstallInProcess();
    sdk.OpenDocument("/shows/Main Stage.vwx");
    c.arrange(sdk);
    EXPECT_EQ(host().GetActiveDocumentIdentity(), c.expected);
    EXPECT_EQ(sdk.Components().LiveObjects(), 0);
  }
  // The loop's last local host is destroyed at the end of its iteration, so the fixture's host is
  // installed again for the rest of the test and TearDown.
  sdk_.InstallInProcess();
}

TEST_F(AdapterTest, IdentityReleasesTheInterfaceWhenTheHostThrows) {
  // The simulated call raises SimHostFault, which passes through GetActiveDocumentIdentity
  // unhandled; the release must still happen while it unwinds.
  sdk_.Calls().ThrowOn("ReadIdentifierPath");
  EXPECT_THROW(host().GetActiveDocumentIdentity(), SimHost::SimHostFault);
  EXPECT_EQ(sdk_.Components().LiveObjects(), 0);
}

// -- saved settings --

TEST_F(AdapterTest, SettingsLiveUnderTheCategoryAndClearingLeavesAnEmptyValue) {
  // A key never written reads as nullopt, not as an empty string.
  EXPECT_EQ(host().GetDocumentSetting("cursor"), std::nullopt);
  host().SetDocumentSetting("cursor", "c-17 ü");
  // Checks the value reached the host's saved settings under the adapter's category, with its
  // UTF-8 bytes intact.
  EXPECT_EQ(sdk_.SavedSettings().Read("ZEZadavuraradIzav", "cursor"), "c-17 ü");
  EXPECT_EQ(host().GetDocumentSetting("cursor"), "c-17 ü");

  // Clearing writes an empty value rather than removing the key, so the later read gives ""
  // instead of nullopt.
  host().ClearDocumentSetting("cursor");
  EXPECT_EQ(host().GetDocumentSetting("cursor"), std::string());
}

TEST_F(AdapterTest, StoredSettingIsComparedWithoutBeingHandedOver) {
  // nullopt means nothing could be read, whether the key is absent or the read fails. Otherwise
  // the result is a byte-for-byte comparison, so the text missing its final newline gives false.
  EXPECT_EQ(host().DocumentSettingEquals("fixture_states", ""), std::nullopt);
  host().SetDocumentSetting("fixture_states", "u1\t1\n");
  EXPECT_EQ(host().DocumentSettingEquals("fixture_states", "u1\t1\n"), true);
  EXPECT_EQ(host().DocumentSettingEquals("fixture_states", "u1\t2\n"), false);
  EXPECT_EQ(host().DocumentSettingEquals("fixture_states", "u1\t1"), false);
  sdk_.Faults().settings_read_fails = true;
  EXPECT_EQ(host().DocumentSettingEquals("fixture_states", "u1\t1\n"), std::nullopt);
}

// Reads report a failure as an absent value, while writes and clears swallow it.
TEST_F(AdapterTest, SettingsFailuresGiveAbsentValuesAndNoErrors) {
  host().SetDocumentSetting("enabled", "1");
  sdk_.Faults().settings_read_fails = true;
  EXPECT_EQ(host().GetDocumentSetting("enabled"), std::nullopt);
  sdk_.Faults().settings_write_fails = true;
  EXPECT_NO_THROW(host().SetDocumentSetting("enabled", "0"));
  EXPECT_NO_THROW(host().ClearDocumentSetting("enabled"));
}

// -- portable store --

TEST_F(AdapterTest, FirstPortableWriteMakesTheDocumentedNode) {
  // Before any write there is no node, so every portable key reads absent.
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), std::nullopt);
  host().SetPortableDocumentSetting("document_guid", "ab");
  const std::vector<Uint8> expected = {
      0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // root
      0x01, 0x00, 0x20, 0x00, 0x00, 0x00,                                      // group 1
      0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,              // slots 0, 1
      0x08, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00,  // slot 2
      0x00, 0x00, 0x00, 0x00};                                                 // terminator
  // The whole payload is compared, so this fixes the exact bytes that a single write produces.
  EXPECT_EQ(StorePayload(), expected);
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), "ab");
}

TEST_F(AdapterTest, PortableValuesRoundTripAndEmptyOrUnknownKeysBehave) {
  // Each of these four keys keeps its own value; non-ASCII and emoji text must come back unchanged
  // through the store's encoding.
  host().SetPortableDocumentSetting("config_blob", "LXCFG1:4142");
  host().SetPortableDocumentSetting("document_guid", "3f1c-ü-😀");
  host().SetPortableDocumentSetting("last_document_identity", "/shows/Ä.vwx");
  host().SetPortableDocumentSetting("portable_version", "1");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), "LXCFG1:4142");
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), "3f1c-ü-😀");
  EXPECT_EQ(host().GetPortableDocumentSetting("last_document_identity"), "/shows/Ä.vwx");
  EXPECT_EQ(host().GetPortableDocumentSetting("portable_version"), "1");

  // Any other key shares slot 100.
  host().SetPortableDocumentSetting("something_else", "x");
  // A key never written reads the value written under a different unknown key, while the named
  // keys keep theirs.
  EXPECT_EQ(host().GetPortableDocumentSetting("another_key"), "x");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), "LXCFG1:4142");

  // The empty text is stored but reads as absent.
  host().SetPortableDocumentSetting("portable_version", "");
  // A caller therefore cannot tell an empty value from one never written.
  EXPECT_EQ(host().GetPortableDocumentSetting("portable_version"), std::nullopt);

  // An empty key neither reads nor writes.
  sdk_.Calls().ResetCounts();
  // The empty key is turned away before any node is rebuilt, which is why CreateTaggedNode stays
  // at zero.
  host().SetPortableDocumentSetting("", "x");
  EXPECT_EQ(host().GetPortableDocumentSetting(""), std::nullopt);
  EXPECT_EQ(sdk_.Calls().Count("CreateTaggedNode"), 0);
}

// A value too large for the node the store reads is not written, and the
// drawing's other values stay, also through the next write.
TEST_F(AdapterTest, AnOversizedPortableValueLeavesTheOtherValuesInPlace) {
  host().SetPortableDocumentSetting("config_blob", "LXCFG1:4142");
  host().SetPortableDocumentSetting("document_guid", "vwdoc-1");
  host().SetPortableDocumentSetting("last_document_identity", "/shows/Main Stage.vwx");
  const std::vector<Uint8> before = StorePayload();
  // 600,000 bytes is more than the store reads back, so the whole write is dropped and the node's
  // bytes stay identical.
  host().SetPortableDocumentSetting("config_blob", std::string(600'000, 'A'));
  EXPECT_EQ(StorePayload(), before);
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), "LXCFG1:4142");
  // The next valid write rebuilds the node from the kept values, so the three earlier values
  // survive it.
  host().SetPortableDocumentSetting("portable_version", "1");
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), "vwdoc-1");
  EXPECT_EQ(host().GetPortableDocumentSetting("last_document_identity"), "/shows/Main Stage.vwx");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), "LXCFG1:4142");
  EXPECT_EQ(host().GetPortableDocumentSetting("portable_version"), "1");
}

// The drawing's copy of the connection holds the longest blob the binding
// store reads, beside a long drawing identity.
TEST_F(AdapterTest, TheLongestReadableBlobFitsTheDrawingsStore) {
  // The 7-character prefix plus kMaxBlobBytes - 7 letters makes a blob of exactly kMaxBlobBytes
  // bytes.
  const std::string blob =
      "LXCFG1:" + std::string(LXSync::DocumentBindingStore::kMaxBlobBytes - 7, 'A');
  // 7 + 4096 + 4 = 4107 characters, written before the blob so both must fit in the same node.
  const std::string identity = "/shows/" + std::string(4096, 'x') + ".vwx";
  host().SetPortableDocumentSetting("last_document_identity", identity);
  host().SetPortableDocumentSetting("document_guid", "vwdoc-1");
  host().SetPortableDocumentSetting("config_blob", blob);
  host().SetPortableDocumentSetting("portable_version", "1");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), blob);
  EXPECT_EQ(host().GetPortableDocumentSetting("last_document_identity"), identity);
}

TEST_F(AdapterTest, WritingTheStoredValueAgainLeavesTheNodeAlone) {
  // Writing the value already stored must neither remove nor create a node; the node list stays
  // the same handle.
  host().SetPortableDocumentSetting("document_guid", "guid-1");
  const auto node = sdk_.TaggedNodesOf(DocumentObject(), kStoreTag);
  sdk_.Calls().ResetCounts();
  host().SetPortableDocumentSetting("document_guid", "guid-1");
  EXPECT_EQ(sdk_.Calls().Count("CreateTaggedNode"), 0);
  EXPECT_EQ(sdk_.Calls().Count("RemoveTaggedNode"), 0);
  EXPECT_EQ(sdk_.TaggedNodesOf(DocumentObject(), kStoreTag), node);

  // A changed value replaces the node, which the count of exactly one create shows.
  host().SetPortableDocumentSetting("document_guid", "guid-2");
  EXPECT_EQ(sdk_.Calls().Count("CreateTaggedNode"), 1);
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), "guid-2");
}

TEST_F(AdapterTest, ClearingLeavesTheEmptyStoreEvenWithoutANode) {
  // Even with no node present, clearing creates one holding the empty store, so StorePayload finds
  // exactly one node.
  host().ClearPortableDocumentSettings();
  const std::vector<Uint8> empty = {0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(StorePayload(), empty);

  // Clearing the empty store again writes nothing.
  sdk_.Calls().ResetCounts();
  // The store is already empty, so the second clear makes no node.
  host().ClearPortableDocumentSettings();
  EXPECT_EQ(sdk_.Calls().Count("CreateTaggedNode"), 0);

  // After a value has been stored, clearing gives back the same empty payload as before.
  host().SetPortableDocumentSetting("config_blob", "blob");
  host().ClearPortableDocumentSettings();
  EXPECT_EQ(StorePayload(), empty);
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), std::nullopt);
}

TEST_F(AdapterTest, DamagedNodeReadsAbsentAndTheNextWriteReplacesIt) {
  host().SetPortableDocumentSetting("config_blob", "blob");
  host().SetPortableDocumentSetting("document_guid", "guid");
  const auto nodes = sdk_.TaggedNodesOf(DocumentObject(), kStoreTag);
  ASSERT_EQ(nodes.size(), 1u);
  // Truncating the node by one byte makes the adapter reject the whole node instead of reading
  // part of it.
  sdk_.TaggedNodeBytes(nodes.front())->pop_back();
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), std::nullopt);

  // The write starts from an empty store instead of the damaged one, so only the new value exists
  // and the old blob stays gone.
  host().SetPortableDocumentSetting("document_guid", "guid");
  EXPECT_EQ(host().GetPortableDocumentSetting("document_guid"), "guid");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), std::nullopt);
}

TEST_F(AdapterTest, PortableStoreWithoutDocumentObjectOrWithThrowingHostIsQuiet) {
  // With no document object the adapter never looks for a node, and all three calls do nothing.
  sdk_.Faults().no_document_object = true;
  host().SetPortableDocumentSetting("config_blob", "blob");
  host().ClearPortableDocumentSettings();
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), std::nullopt);
  EXPECT_EQ(sdk_.Calls().Count("FindTaggedNode"), 0);
  sdk_.Faults().no_document_object = false;

  host().SetPortableDocumentSetting("config_blob", "blob");
  // Every store call now throws at the lookup. The read gives absent and the writes swallow the
  // fault, and since nothing was replaced, "blob" is still stored once faults are cleared.
  sdk_.Calls().ThrowOn("FindTaggedNode");
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), std::nullopt);
  EXPECT_NO_THROW(host().SetPortableDocumentSetting("config_blob", "other"));
  EXPECT_NO_THROW(host().ClearPortableDocumentSettings());
  sdk_.Calls().ClearFaults();
  EXPECT_EQ(host().GetPortableDocumentSetting("config_blob"), "blob");
}

// -- prompt --

TEST_F(AdapterTest, PromptLaysOutOneEditFieldAndReturnsWhatWasTyped) {
  // The script types into item 5 and then hits item 1, the OK button. The returned text keeps its
  // surrounding spaces, so the prompt does no trimming.
  sdk_.ScriptDialog(SimDialogScript{false, {{5, "  LXCFG1:41 "}}, {1}, nullptr});
  EXPECT_EQ(host().PromptText("Kestrune API Key", ""), "  LXCFG1:41 ");

  const SimDialog& dialog = LastDialog();
  EXPECT_EQ(dialog.title, "Kestrune API Key");
  EXPECT_FALSE(dialog.has_help);
  EXPECT_EQ(dialog.default_button, "OK");
  EXPECT_EQ(dialog.cancel_button, "Cancel");
  // Item 4 is the label that repeats the title and item 5 is the one-line edit field, both 45
  // wide.
  ASSERT_EQ(dialog.item_order, (std::vector<Sint32>{4, 5}));
  EXPECT_EQ(dialog.items.at(4).text, "Kestrune API Key");
  EXPECT_EQ(dialog.items.at(4).width, 45);
  EXPECT_EQ(dialog.items.at(5).width, 45);
  EXPECT_EQ(dialog.items.at(5).height, 1);
  EXPECT_EQ(dialog.first_item, 4);
  // A single placement puts the edit field directly under the label, with no indent or extra
  // spacing.
  ASSERT_EQ(dialog.placements.size(), 1u);
  EXPECT_EQ(dialog.placements[0].item, 5);
  EXPECT_EQ(dialog.placements[0].below_item, 4);
  EXPECT_EQ(dialog.placements[0].indent, 0);
  EXPECT_EQ(dialog.placements[0].spacing, 0);
  // The prompt dialog has a context, while the log dialog (below) has none.
  EXPECT_TRUE(dialog.had_context);
}

TEST_F(AdapterTest, PromptCancelFailureAndEmptiedFieldPaths) {
  // From the cases: the script's first field makes creation fail, the second sets item texts and
  // the third lists the items hit in order.
  struct Case {
    const char* name;
    SimDialogScript script;
    std::string expected;
  };
  // Cancel (item 2), a failed creation or closing with no hit gives the default. OK gives the
  // field text even when it is empty, so an emptied field differs from cancel.
  const std::vector<Case> cases = {
      {"cancel after typing", {false, {{5, "typed"}}, {2}, nullptr}, "default"},
      {"other items then OK", {false, {{5, "typed"}}, {4, 5, 1}, nullptr}, "typed"},
      {"emptied then OK", {false, {{5, ""}}, {1}, nullptr}, ""},
      {"dialog cannot be made", {true, {}, {}, nullptr}, "default"},
      {"closed without a hit", {false, {}, {}, nullptr}, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sdk_.ScriptDialog(c.script);
    EXPECT_EQ(host().PromptText("Question", "default"), c.expected);
  }
  // Five cases make four dialogs.
  EXPECT_EQ(sdk_.Dialogs().size(), 4u);  // the failed one was never made
}

// -- log --

TEST_F(AdapterTest, LogKeepsTheLatestEightyLinesWithTheirTimes) {
  // 81 entries, one more than the log keeps, so the oldest one drops out.
  for (int i = 1; i <= 81; ++i) host().Log("message " + std::to_string(i), AlertSeverity::Info);
  const std::string text = ShownLogText();
  const std::string header = "Kestrune Sync Log - latest 80 entries\r\n\r\n";
  ASSERT_EQ(text.rfind(header, 0), 0u) << text;

  std::vector<std::string> lines;
  // Splits after the header at each CR LF; a missing CR LF on any line, the last included, fails
  // the test.
  for (std::size_t at = header.size(); at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 80u);
  // Each line is a local time stamp, two spaces, then the message.
  const std::regex line_form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  message \d+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  // "message 1" was dropped, so the oldest kept entry is the second.
  EXPECT_TRUE(lines.front().ends_with("  message 2"));
  EXPECT_TRUE(lines.back().ends_with("  message 81"));
  // The transient message is the message alone.
  EXPECT_EQ(sdk_.MessageArea(), "message 81");
}

// Sets the process's time zone for one scope.
class ScopedTimeZone {
 public:
  // Saves the previous TZ so it can be restored; tzset makes the C library read the new zone now.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Restores or removes TZ, then calls tzset again so later local times use the restored zone.
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // nullopt records that TZ was unset before, so it is unset again rather than set to an empty
  // string.
  std::optional<std::string> previous_;
};

// Formats a time as the log stamps it, in local time or UTC. strftime returns how many characters
// it wrote, which sizes the string; the 19-character stamp fits the 32-byte buffer.
std::string TimeText(std::time_t when, bool local) {
  std::tm parts{};
  if (local) {
    localtime_r(&when, &parts);
  } else {
    gmtime_r(&when, &parts);
  }
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts));
}

TEST_F(AdapterTest, LogTimesAreTheLocalClock) {
  // Five and a half hours ahead of UTC: local and UTC times differ in hour and minute.
  const ScopedTimeZone zone("<+0530>-5:30");
  // The clock the log reads (time() may lag it by a tick across a second).
  const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  // before and after bracket the Log call, so the stamp must match the local text of one of them
  // even if a second ticks over.
  const std::time_t before = now();
  // Confirms the premise: in this zone local and UTC texts differ, so a match with the local text
  // shows the log did not use UTC.
  ASSERT_NE(TimeText(before, true), TimeText(before, false));
  host().Log("on the local clock", AlertSeverity::Info);
  const std::time_t after = now();

  const std::string text = ShownLogText();
  const std::string tail = "  on the local clock\r\n";
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // Searches backwards from just before the tail for the CR LF that ends the previous line. The
  // time text lies between that point plus 2 and the tail.
  const std::size_t start = text.rfind("\r\n", text.size() - tail.size()) + 2;
  const std::string time = text.substr(start, text.size() - tail.size() - start);
  EXPECT_TRUE(time == TimeText(before, true) || time == TimeText(after, true))
      << time << " is not the local time " << TimeText(before, true);
}

TEST_F(AdapterTest, LogDialogLayout) {
  host().Log("shown in the dialog", AlertSeverity::Error);
  host().ShowLog();
  const SimDialog& dialog = LastDialog();
  EXPECT_EQ(dialog.title, "Kestrune Sync Log");
  EXPECT_EQ(dialog.default_button, "Close");
  // The log dialog has a Close button and no cancel button.
  EXPECT_EQ(dialog.cancel_button, "");
  EXPECT_EQ(dialog.items.at(4).text,
            "Recent Kestrune sync messages for this Vectorworks session.");
  EXPECT_EQ(dialog.items.at(4).width, 90);
  EXPECT_EQ(dialog.items.at(5).width, 110);
  EXPECT_EQ(dialog.items.at(5).height, 18);
  EXPECT_NE(dialog.items.at(5).text.find("  shown in the dialog\r\n"), std::string::npos);
  EXPECT_EQ(dialog.first_item, 4);
  ASSERT_EQ(dialog.placements.size(), 1u);
  EXPECT_EQ(dialog.placements[0].item, 5);
  EXPECT_EQ(dialog.placements[0].below_item, 4);
  // Unlike the prompt, the log dialog has no context, and it is actually run.
  EXPECT_FALSE(dialog.had_context);
  EXPECT_TRUE(dialog.ran);
}

TEST_F(AdapterTest, LogDialogFallbackShowsTheWholeLogAsAnInfoMessage) {
  host().Log("an error", AlertSeverity::Error);
  // When the dialog cannot be made, ShowLog puts the whole log text into the message area instead.
  sdk_.Faults().dialog_create_fails = true;
  host().ShowLog();
  EXPECT_EQ(sdk_.MessageArea().rfind("Kestrune Sync Log - latest ", 0), 0u);
  // Now an Info message: no longer cleared as an error, gone after 5 s.
  host().ClearErrorAlert();
  EXPECT_NE(sdk_.MessageArea(), "");
  gNowNanos += 5 * kSecond;
  host().UpdateMinorAlert();
  EXPECT_EQ(sdk_.MessageArea(), "");
}

// -- transient message --

TEST_F(AdapterTest, MessagesExpireAfterTheirSeverityTime) {
  struct Case {
    AlertSeverity severity;
    std::int64_t lifetime;
  };
  // Error messages last 300 s and Info messages 5 s from the moment they are logged.
  for (const Case c : {Case{AlertSeverity::Error, 300 * kSecond}, Case{AlertSeverity::Info, 5 * kSecond}}) {
    SCOPED_TRACE(static_cast<int>(c.severity));
    const std::int64_t t = gNowNanos;
    host().Log("message", c.severity);
    // One nanosecond before the deadline the text is still shown; at exactly t + lifetime it is
    // gone.
    gNowNanos = t + c.lifetime - 1;
    host().UpdateMinorAlert();
    EXPECT_EQ(sdk_.MessageArea(), "message");
    gNowNanos = t + c.lifetime;
    host().UpdateMinorAlert();
    EXPECT_EQ(sdk_.MessageArea(), "");
    ASSERT_FALSE(sdk_.InfoBarTexts().empty());
    // Ending a message sets the info bar to empty text with 0 and releases the interface it used.
    EXPECT_EQ(sdk_.InfoBarTexts().back(), (std::pair<std::string, Sint32>{"", 0}));
    EXPECT_EQ(sdk_.Components().LiveObjects(), 0);
  }
}

TEST_F(AdapterTest, TheNewestMessageDecidesHowItIsCleared) {
  // Info after an error: 5 s from the Info, and not an error any more.
  host().Log("failed", AlertSeverity::Error);
  // The Info replaces the error as the shown message, so ClearErrorAlert, which only ends errors,
  // keeps "note".
  gNowNanos += 10 * kSecond;
  host().Log("note", AlertSeverity::Info);
  host().ClearErrorAlert();
  EXPECT_EQ(sdk_.MessageArea(), "note");
  // Exactly 5 s after the Info, not after the error.
  gNowNanos += 5 * kSecond;
  host().UpdateMinorAlert();
  EXPECT_EQ(sdk_.MessageArea(), "");

  // An error after an Info is cleared at once by ClearErrorAlert.
  host().Log("note", AlertSeverity::Info);
  // The newest message is an error, so it is cleared at once even though an Info came before it.
  host().Log("failed", AlertSeverity::Error);
  host().ClearErrorAlert();
  EXPECT_EQ(sdk_.MessageArea(), "");
}

TEST_F(AdapterTest, NothingShownMeansTheMessageAreaIsNotTouched) {
  // The adapter shows nothing after SetUp, so neither call touches the host, and the host's own
  // text stays.
  sdk_.ShowMinorAlertText("the host's own message");
  sdk_.Calls().ResetCounts();
  gNowNanos += 1000 * kSecond;
  host().UpdateMinorAlert();
  host().ClearErrorAlert();
  EXPECT_EQ(sdk_.Calls().Total(), 0);
  EXPECT_EQ(sdk_.MessageArea(), "the host's own message");
}

TEST_F(AdapterTest, UnavailableOrThrowingInfoBarStillEndsTheMessage) {
  host().Log("failed", AlertSeverity::Error);
  // With the info bar unreachable the text stays on screen, but the adapter still forgets the
  // message, so the next clear makes no query.
  sdk_.Components().FailQuery(VectorWorks::UI::IID_InfoBar, 1);
  host().ClearErrorAlert();
  EXPECT_EQ(sdk_.MessageArea(), "failed");  // unchanged
  sdk_.Calls().ResetCounts();
  host().ClearErrorAlert();  // already reset: no second attempt
  EXPECT_EQ(sdk_.Calls().Count("QueryInterface"), 0);
  sdk_.Components().ClearQueryFaults();

  host().Log("failed again", AlertSeverity::Error);
  // A throw from SetInfoBarText is swallowed, the interface is still released, and the message
  // counts as ended.
  sdk_.Calls().ThrowOn("SetInfoBarText");
  EXPECT_NO_THROW(host().ClearErrorAlert());
  EXPECT_EQ(sdk_.Components().LiveObjects(), 0);
  sdk_.Calls().ResetCounts();
  host().ClearErrorAlert();
  EXPECT_EQ(sdk_.Calls().Count("QueryInterface"), 0);
}

}  // namespace
