// Several drawings on one computer: two untitled drawings, drawings made from
// one template, the first save of an untitled drawing, Save As, Save a Copy
// As, and a copy that took the document over. A connection belongs to one
// drawing; a drawing that is not syncing says so each time it stops, and
// sends nothing until Start.
#include <map>
#include <string>
#include <vector>

#include "E2ETestSupport.h"
#include "SimHandle.h"

namespace E2E {
namespace {

constexpr const char* kNotSyncing =
    "Kestrune Sync: This drawing is not syncing. Start Sync to reconnect it.";
constexpr const char* kStarted = "Kestrune Sync started.";
constexpr const char* kKeepsNoData =
    "Kestrune Sync: This drawing cannot keep its sync data inside the file, so it cannot sync.";
// The per-drawing keys of every drawing without a path.
constexpr const char* kUntitledKeys = "__doc__fcf324c38ae49489";

// What the drawing's own data store holds: every byte of its tagged nodes.
std::string DataStoreBytes(E2EHost& host, int document) {
  std::string bytes;
  auto& sdk = host.session.Sdk();
  for (const auto& node :
       sdk.SaveTaggedNodes(SimHost::ToHandle(sdk.Document(document)->document_object.get()))) {
    bytes.append(node.bytes.begin(), node.bytes.end());
  }
  return bytes;
}

// Sessions the show had with a drawing of this identity after `mark`.
std::size_t SessionsOf(E2EHost& host, const std::string& identity, std::size_t from) {
  std::size_t count = 0;
  const auto sessions = host.Stub().Sessions();
  for (std::size_t i = from; i < sessions.size(); ++i) count += sessions[i].document_identity == identity;
  return count;
}

// Pumps until the stand-in has acknowledged every one of `ids`.
bool WaitForAcks(E2EHost& host, const std::vector<std::string>& ids) {
  return host.PumpUntil([&] {
    for (const std::string& id : ids) {
      const auto ack = host.Stub().AckFor(id);
      if (!ack || ack->status != "applied") return false;
    }
    return true;
  });
}

// Pumps until an observation after `from` made for the drawing coming to the
// front (while a run is in flight, its follow-up takes its place).
bool WaitForActivationObservation(E2EHost& host, std::size_t from) {
  return host.WaitForObservation("document_activate", from, 1ms).has_value() ||
         host.PumpUntil([&] {
           const auto records = host.Stub().Observations();
           for (std::size_t i = from; i < records.size(); ++i)
             if (records[i].trigger.rfind("document_activate", 0) == 0) return true;
           return false;
         });
}

// The show's devices with their field values.
std::map<std::string, std::map<std::string, std::string>> ShowState(E2EHost& host) {
  std::map<std::string, std::map<std::string, std::string>> state;
  for (const auto& [uuid, fixture] : host.Stub().ShowFixtures()) state[uuid] = fixture.fields;
  return state;
}

std::string ShowValue(E2EHost& host, const std::string& uuid, const std::string& field) {
  const auto show = host.Stub().ShowFixtures();
  const auto fixture = show.find(uuid);
  if (fixture == show.end()) return "(not in the show)";
  const auto value = fixture->second.fields.find(field);
  return value == fixture->second.fields.end() ? "(no value)" : value->second;
}

TEST(E2EDrawings, ASecondUntitledDrawingNeverTakesTheFirstOnesConnection) {
  RunIsolated([](E2EHost& host) {
    const int first = host.session.NewDocument();
    const auto devices = host.session.BuildDemoDrawing(4);
    ASSERT_TRUE(host.StartAndSettle());
    const std::size_t show_size = host.Stub().ShowFixtures().size();
    ASSERT_EQ(show_size, 4u);

    // A new untitled drawing, with a device of its own. A run the first one
    // had in flight may still end; nothing may come from the second.
    host.Quiesce();
    const std::string first_guid = host.Stub().Sessions().back().document_id;
    const std::size_t sessions = host.Stub().Sessions().size();
    const std::size_t observations_before = host.ObservationCount();
    const int second = host.session.NewDocument();
    host.session.Drawing().AddLightingDevice(host.session.Drawing().AddLayer("Layer 2"), "{SECOND-1}",
                                             {{"Symbol Name", ""}}, {{"Channel", "9"}});
    host.session.PumpFor(1500ms);
    const auto all_sessions = host.Stub().Sessions();
    for (std::size_t i = sessions; i < all_sessions.size(); ++i)
      EXPECT_EQ(all_sessions[i].document_id, first_guid) << "the second drawing synced";
    const auto all_observations = host.Stub().Observations();
    for (std::size_t i = observations_before; i < all_observations.size(); ++i)
      for (const auto& object : all_observations[i].objects)
        EXPECT_NE(object.vectorworks_uid, "{SECOND-1}") << "the second drawing was observed";
    EXPECT_EQ(host.Stub().ShowFixtures().size(), show_size);
    EXPECT_TRUE(DataStoreBytes(host, second).empty()) << "the second drawing's store was written";
    EXPECT_EQ(host.CountLog(kNotSyncing), 0) << "a drawing never connected is quiet";

    // The first syncs on when it is back in front.
    host.session.ActivateDocument(first);
    const std::size_t observations = host.ObservationCount();
    ASSERT_TRUE(WaitForActivationObservation(host, observations));
    host.session.EditParam(devices[1], "Color", "R27");
    ASSERT_TRUE(host.PumpUntil([&] { return ShowValue(host, devices[1]->uuid, "Color") == "R27"; }));

    // Start in the second takes the connection over; the first is told.
    host.session.ActivateDocument(second);
    host.Quiesce();
    ASSERT_TRUE(host.StartAndSettle());
    EXPECT_EQ(host.CountLog(kNotSyncing), 0);
    host.session.ActivateDocument(first);
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    host.session.ActivateDocument(second);
    host.session.ActivateDocument(first);
    host.session.PumpFor(300ms);
    EXPECT_EQ(host.CountLog(kNotSyncing), 1) << "told more than once";

    // Start reconnects it from its own copy, without the prompt.
    const int prompts = host.session.PromptsShown();
    const std::uint64_t before_start = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    EXPECT_EQ(host.session.PromptsShown(), prompts);
    ASSERT_TRUE(host.WaitForBaseline(before_start));
  });
}

TEST(E2EDrawings, TheFirstSaveOfASyncingUntitledDrawingKeepsItSyncing) {
  RunIsolated([](E2EHost& host) {
    const int drawing = host.session.NewDocument();
    const auto devices = host.session.BuildDemoDrawing(4);
    ASSERT_TRUE(host.StartAndSettle());
    const std::string saved_path = "/Shows/E2E/First save.vwx";
    ASSERT_TRUE(host.session.SaveDocumentAs(drawing, saved_path));

    // A desktop update and a host edit after the save go through, no Start.
    const std::string update =
        host.Stub().QueueInstruction(DesktopStub::UpdateFieldsSpec(devices[0]->uuid, {{"Purpose", "Wash"}}));
    ASSERT_TRUE(WaitForAcks(host, {update}));
    EXPECT_EQ(SimHost::SimDrawing::Param(devices[0], "Purpose"), "Wash");
    host.session.EditParam(devices[2], "Color", "L201");
    ASSERT_TRUE(host.PumpUntil([&] { return ShowValue(host, devices[2]->uuid, "Color") == "L201"; }));
    EXPECT_GT(SessionsOf(host, saved_path, 0), 0u);
    EXPECT_EQ(host.CountLog(kNotSyncing), 0);

    // Nothing of the binding is left under the untitled drawings' keys.
    for (const char* name : {"config_blob", "enabled", "cursor", "fixture_states"}) {
      const auto value = host.session.Sdk().SavedSettings().Read("ZEZadavuraradIzav", std::string(name) + kUntitledKeys);
      EXPECT_TRUE(!value || value->empty()) << name << " is still stored for untitled drawings";
    }
  });
}

TEST(E2EDrawings, SaveAsMakesACopyThatIsToldAndTheOldFileSendsNothingUntilItsOwnStart) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    ASSERT_TRUE(host.session.SaveDocument(host.document));
    host.Quiesce();
    const std::string new_path = "/Shows/E2E/Plot v2.vwx";
    ASSERT_TRUE(host.session.SaveDocumentAs(host.document, new_path));
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    host.session.ActivateDocument(host.document);
    host.session.PumpFor(300ms);
    EXPECT_EQ(host.CountLog(kNotSyncing), 1);
    EXPECT_EQ(SessionsOf(host, new_path, 0), 0u);

    // Start reconnects the new file.
    const std::uint64_t before_start = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(before_start));
    EXPECT_GT(SessionsOf(host, new_path, 0), 0u);

    // The old file, opened again, is told and sends nothing.
    host.Quiesce();
    const std::size_t sessions = host.Stub().Sessions().size();
    const int old_file = host.session.OpenDocument(kDocument);
    ASSERT_TRUE(host.WaitForLog(kNotSyncing) && host.PumpUntil([&] { return host.CountLog(kNotSyncing) == 2; }));
    host.session.PumpFor(1000ms);
    EXPECT_EQ(SessionsOf(host, kDocument, sessions), 0u);

    // Until its own Start.
    const std::uint64_t before_old_start = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(before_old_start));
    EXPECT_GT(SessionsOf(host, kDocument, sessions), 0u);
    EXPECT_EQ(host.session.Sdk().ActiveDocumentId(), old_file);
  });
}

TEST(E2EDrawings, TheOriginalOpenedAfterItsCopyTookOverLeavesTheShowAlone) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    ASSERT_TRUE(host.session.SaveDocument(host.document));
    host.Quiesce();
    host.session.CloseDocument(host.document);

    // The copy is started and worked in, on both sides.
    const int copy = host.session.OpenCopyOfDocument(host.document, "/Shows/E2E/Plot copy.vwx");
    std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    auto device = [&](int index) { return host.session.Drawing().FindByUuid(KestruneSimSession::DemoUuid(index)); };
    host.session.EditParam(device(1), "Color", "R80");
    host.session.Drawing().Delete(device(4));
    host.session.Notify(KestruneSimCode("Edit"));
    const std::vector<std::string> ids = host.Stub().QueueInstructions({
        DesktopStub::UpdateFieldsSpec(KestruneSimSession::DemoUuid(2), {{"Purpose", "Key"}}),
        DesktopStub::CreateObjectSpec("ks-copy-new", "Generic Spot", {{"Channel", "77"}, {"X", "100"}}),
    });
    ASSERT_TRUE(WaitForAcks(host, ids));
    ASSERT_TRUE(host.PumpUntil(
        [&] { return ShowValue(host, KestruneSimSession::DemoUuid(1), "Color") == "R80"; }));
    host.Quiesce();
    const auto show_before = ShowState(host);
    host.session.CloseDocument(copy);

    // The original: told, and nothing reaches the show.
    const std::size_t sessions = host.Stub().Sessions().size();
    mark = host.Mark();
    host.session.OpenDocument(kDocument);
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    host.session.PumpFor(1500ms);
    EXPECT_EQ(host.Stub().Sessions().size(), sessions) << "the original spoke to the show";
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Observation).empty());
    EXPECT_TRUE(ShowState(host) == show_before) << "the show lost the copy's state";
    EXPECT_EQ(ShowValue(host, KestruneSimSession::DemoUuid(1), "Color"), "R80");
  });
}

TEST(E2EDrawings, ASyncedDrawingClosedAndOpenedAgainSyncsOnWithoutStart) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    ASSERT_TRUE(host.session.SaveDocument(host.document));
    host.Quiesce();
    host.session.CloseDocument(host.document);
    const int prompts = host.session.PromptsShown();
    const std::uint64_t mark = host.Mark();
    host.session.OpenDocument(kDocument);
    ASSERT_TRUE(host.WaitForBaseline(mark));
    auto* device = host.session.Drawing().FindByUuid(KestruneSimSession::DemoUuid(3));
    ASSERT_NE(device, nullptr);
    host.session.EditParam(device, "Color", "G850");
    ASSERT_TRUE(host.PumpUntil(
        [&] { return ShowValue(host, KestruneSimSession::DemoUuid(3), "Color") == "G850"; }));
    EXPECT_EQ(host.session.PromptsShown(), prompts);
    EXPECT_EQ(host.CountLog(kNotSyncing), 0);
  });
}

TEST(E2EDrawings, SettingsOfAnEarlierBuildStillLoadConnected) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    host.Quiesce();
    // What an earlier build stored: no record of the drawing they belong to.
    auto& settings = host.session.Sdk().SavedSettings();
    std::size_t erased = 0;
    for (const auto& [where, value] : settings.Entries()) {
      const std::string& key = where.second;
      if (key.rfind("document_guid__doc__", 0) == 0 || key.rfind("sync_identity__guid__", 0) == 0) {
        settings.Erase(where.first, key);
        ++erased;
      }
    }
    EXPECT_EQ(erased, 2u);
    const std::size_t observations = host.ObservationCount();
    host.session.ActivateDocument(host.document);
    ASSERT_TRUE(WaitForActivationObservation(host, observations));
    EXPECT_EQ(host.CountLog(kNotSyncing), 0);
  });
}

// A template saved from a synced drawing carries its data store: drawings
// made from it hold the same GUID and connection blob.
TEST(E2EDrawings, TwoUntitledDrawingsFromOneTemplateNeverShareAConnection) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    host.Quiesce();
    const std::string template_path = "/Templates/E2E/Plot.sta";
    ASSERT_TRUE(host.session.SaveCopyOfDocument(host.document, template_path));

    // Start in the first, which adds a device of its own to the show.
    const int first = host.session.NewDocumentFromTemplate(template_path);
    std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    host.session.Drawing().AddLightingDevice(host.session.DesignLayer(), "{FIRST-1}",
                                             {{"Symbol Name", ""}}, {{"Channel", "41"}});
    host.session.Notify(KestruneSimCode("Edit"));
    ASSERT_TRUE(host.PumpUntil([&] { return host.Stub().ShowFixtures().count("{FIRST-1}") == 1; }));
    host.Quiesce();

    // The second, in front: told, and nothing reaches the show.
    const auto show_before = ShowState(host);
    const std::size_t sessions = host.Stub().Sessions().size();
    const int told = host.CountLog(kNotSyncing);
    mark = host.Mark();
    host.session.NewDocumentFromTemplate(template_path);
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountLog(kNotSyncing) == told + 1; }));
    host.session.PumpFor(1500ms);
    EXPECT_EQ(host.Stub().Sessions().size(), sessions) << "the second drawing spoke to the show";
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Observation).empty());
    EXPECT_TRUE(ShowState(host) == show_before) << "the show lost the first drawing's devices";

    // The first syncs on when it is back in front.
    const std::size_t observations = host.ObservationCount();
    host.session.ActivateDocument(first);
    ASSERT_TRUE(WaitForActivationObservation(host, observations));
    EXPECT_EQ(host.Stub().ShowFixtures().count("{FIRST-1}"), 1u);
  });
}

// Save a Copy As of a syncing untitled drawing, opened later: the copy holds
// the drawing's data store, and the drawing has gone on since.
TEST(E2EDrawings, ACopyOfASyncingUntitledDrawingOpensAsACopy) {
  RunIsolated([](E2EHost& host) {
    const int untitled = host.session.NewDocument();
    const auto devices = host.session.BuildDemoDrawing(4);
    ASSERT_TRUE(host.StartAndSettle());
    const std::string copy_path = "/Shows/E2E/Untitled copy.vwx";
    ASSERT_TRUE(host.session.SaveCopyOfDocument(untitled, copy_path));

    // Work goes on in the untitled drawing, on both sides.
    host.session.EditParam(devices[1], "Color", "R27");
    ASSERT_TRUE(host.PumpUntil([&] { return ShowValue(host, devices[1]->uuid, "Color") == "R27"; }));
    const std::string update =
        host.Stub().QueueInstruction(DesktopStub::UpdateFieldsSpec(devices[0]->uuid, {{"Purpose", "Wash"}}));
    ASSERT_TRUE(WaitForAcks(host, {update}));
    host.Quiesce();

    // The copy: told, and nothing reaches the show.
    const auto show_before = ShowState(host);
    const std::size_t sessions = host.Stub().Sessions().size();
    const int told = host.CountLog(kNotSyncing);
    std::uint64_t mark = host.Mark();
    host.session.OpenDocument(copy_path);
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountLog(kNotSyncing) == told + 1; }));
    host.session.PumpFor(1500ms);
    EXPECT_EQ(host.Stub().Sessions().size(), sessions) << "the copy spoke to the show";
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Observation).empty());
    EXPECT_TRUE(ShowState(host) == show_before) << "the show lost the untitled drawing's state";
    EXPECT_EQ(ShowValue(host, devices[1]->uuid, "Color"), "R27");

    // The untitled drawing syncs on, with the desktop's update applied, and
    // its own first save carries over.
    const std::size_t observations = host.ObservationCount();
    host.session.ActivateDocument(untitled);
    ASSERT_TRUE(WaitForActivationObservation(host, observations));
    EXPECT_EQ(SimHost::SimDrawing::Param(devices[0], "Purpose"), "Wash");
    ASSERT_TRUE(host.PumpUntil([&] { return ShowValue(host, devices[0]->uuid, "Purpose") == "Wash"; }));
    const std::string saved_path = "/Shows/E2E/Untitled.vwx";
    ASSERT_TRUE(host.session.SaveDocumentAs(untitled, saved_path));
    host.session.EditParam(devices[2], "Color", "L201");
    ASSERT_TRUE(host.PumpUntil([&] { return ShowValue(host, devices[2]->uuid, "Color") == "L201"; }));
    EXPECT_GT(SessionsOf(host, saved_path, 0), 0u);
    EXPECT_EQ(host.CountLog(kNotSyncing), told + 1);
  });
}

TEST(E2EDrawings, ADrawingIsToldAgainEachTimeItLosesTheConnection) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    ASSERT_TRUE(host.session.SaveDocument(host.document));
    host.Quiesce();
    ASSERT_TRUE(host.session.SaveDocumentAs(host.document, "/Shows/E2E/Plot v2.vwx"));
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));  // the new file
    ASSERT_TRUE(host.WaitForBaseline(mark));
    host.Quiesce();

    host.session.OpenDocument(kDocument);  // the old file: told, then started
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountLog(kNotSyncing) == 2; }));
    mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    host.Quiesce();

    host.session.ActivateDocument(host.document);  // the new file lost it again
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountLog(kNotSyncing) == 3; }));
    host.session.PumpFor(500ms);
    EXPECT_EQ(host.CountLog(kNotSyncing), 3);
  });
}

// Open, Start, Save As without saving the old file: the old file on the disk
// holds no sync data, but this computer's settings say it was syncing.
TEST(E2EDrawings, AFileWithoutSyncDataWhoseConnectionWasTakenIsTold) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    host.Quiesce();
    ASSERT_EQ(host.session.Sdk().File(kDocument), nullptr);
    ASSERT_TRUE(host.session.SaveDocumentAs(host.document, "/Shows/E2E/Plot v2.vwx"));
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    const std::uint64_t mark = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(mark));
    host.Quiesce();

    const std::size_t sessions = host.Stub().Sessions().size();
    host.session.OpenDocument(kDocument);
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountLog(kNotSyncing) == 2; }));
    host.session.PumpFor(1000ms);
    EXPECT_EQ(SessionsOf(host, kDocument, sessions), 0u);
  });
}

// An untitled drawing that synced, closed without a first save: its session
// ends and nothing of its binding stays for a new untitled drawing to find.
TEST(E2EDrawings, AnUntitledDrawingClosedUnsavedLeavesNothingBehind) {
  RunIsolated([](E2EHost& host) {
    const int untitled = host.session.NewDocument();
    host.session.BuildDemoDrawing(3);
    ASSERT_TRUE(host.StartAndSettle());
    host.Quiesce();
    const std::string session_id = host.Stub().Sessions().back().session_id;
    host.session.CloseDocument(untitled);
    ASSERT_TRUE(host.PumpUntil([&] {
      for (const auto& session : host.Stub().Sessions())
        if (session.session_id == session_id) return !session.open;
      return false;
    })) << "the closed drawing's session was not ended";
    for (const auto& [where, value] : host.session.Sdk().SavedSettings().Entries()) {
      if (where.second.find(kUntitledKeys) != std::string::npos) {
        EXPECT_EQ(value, "") << where.second << " is still stored for untitled drawings";
      }
    }

    // A new untitled drawing: quiet, and not connected until its own Start.
    const std::size_t sessions = host.Stub().Sessions().size();
    host.session.NewDocument();
    host.session.PumpFor(1000ms);
    EXPECT_EQ(host.Stub().Sessions().size(), sessions);
    EXPECT_EQ(host.CountLog(kNotSyncing), 0);
    const int prompts = host.session.PromptsShown();
    host.session.StartSync(std::nullopt);
    EXPECT_EQ(host.session.PromptsShown(), prompts + 1) << "Start found a connection";
  });
}

// Drawings that keep none of their own data: the host gives no
// document-level object, or refuses every write to the drawing's data store.
// Start never says "started" for them but why sync cannot start (a save would
// not help: nothing would tell the saved file from the one it came from), and
// nothing goes out: not for the file, not for its Save As, not for the old
// file opened again.
TEST(E2EDrawings, ADrawingThatKeepsNoDataNeverSyncsNorDoItsSaveAsAndTheOldFile) {
  const struct {
    const char* name;
    std::function<void(E2EHost&)> fault;
    // Whether an untitled drawing is asked for the key: not where the host
    // cannot tell it apart from other untitled drawings.
    bool untitled_asked;
  } cases[] = {
      {"no document-level object",
       [](E2EHost& host) { host.session.Sdk().Faults().no_document_object = true; }, false},
      {"every write to the data store refused",
       [](E2EHost& host) { host.session.Sdk().TaggedNodeFaults().refuse_creations = 1'000'000; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunIsolated([&](E2EHost& host) {
      host.Quiesce();
      const std::uint64_t mark = host.Mark();
      c.fault(host);
      // Start with the blob pasted, if the key is asked for: whether it was.
      const auto start_is_refused = [&](const char* where) {
        const int prompts = host.session.PromptsShown();
        const bool asked = host.session.StartSync(host.Blob());
        EXPECT_EQ(host.LogMessages().back(), kKeepsNoData) << where;
        EXPECT_EQ(host.MessageArea(), kKeepsNoData) << where;
        EXPECT_EQ(host.session.PromptsShown(), prompts + (asked ? 1 : 0)) << where;
        return asked;
      };

      const int drawing = host.session.NewDocument();
      const auto devices = host.session.BuildDemoDrawing(3);
      EXPECT_EQ(start_is_refused("untitled"), c.untitled_asked);
      ASSERT_TRUE(host.session.SaveDocumentAs(drawing, "/Shows/E2E/Old.vwx"));
      EXPECT_TRUE(start_is_refused("saved"));
      host.session.EditParam(devices[0], "Purpose", "Edited in the old file");
      host.session.PumpFor(300ms);
      ASSERT_TRUE(host.session.SaveDocumentAs(drawing, "/Shows/E2E/Old v2.vwx"));
      // Nothing was kept: the key is asked for again.
      EXPECT_TRUE(start_is_refused("after Save As"));
      host.session.EditParam(devices[1], "Purpose", "Edited in the new file");
      host.session.PumpFor(300ms);
      host.session.OpenDocument("/Shows/E2E/Old.vwx");
      host.session.PumpFor(1000ms);

      EXPECT_EQ(host.CountLog(kStarted), 0);
      EXPECT_EQ(host.CountLog(kNotSyncing), 0);
      EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Any).empty()) << "a drawing synced";
      for (const auto& [key, value] : host.session.Sdk().SavedSettings().Entries()) {
        if (key.second.rfind("enabled__doc__", 0) == 0) {
          EXPECT_NE(value, "true") << key.second;
        }
      }
    });
  }
}

// A file that synced, opened again after the host began to refuse every
// write to drawings' data stores (here, as with no credential store, the blob
// lives only in the drawing): the first write wipes its data store, and the
// drawing then stops, saying once why, and sends nothing more.
TEST(E2EDrawings, AFileWhoseDataStoreStartsRefusingWritesStopsAndSaysWhyOnce) {
  RunIsolated([](E2EHost& host) {
    ASSERT_TRUE(host.StartAndSettle());
    ASSERT_TRUE(host.session.SaveDocument(host.document));
    // Save As before the new file's Start: the file on the disk names the
    // old path as its last identity, which its first run writes anew.
    const std::string new_path = "/Shows/E2E/Plot v2.vwx";
    ASSERT_TRUE(host.session.SaveDocumentAs(host.document, new_path));
    ASSERT_TRUE(host.WaitForLog(kNotSyncing));
    const std::uint64_t before_start = host.Mark();
    ASSERT_TRUE(host.session.StartSync(std::nullopt));
    ASSERT_TRUE(host.WaitForBaseline(before_start));
    host.Quiesce();
    host.session.CloseDocument(host.document);
    host.Quiesce();

    host.session.Sdk().TaggedNodeFaults().refuse_creations = 1'000'000;
    host.session.OpenDocument(new_path);
    ASSERT_TRUE(host.WaitForLog(kKeepsNoData));
    host.Quiesce();
    const std::uint64_t mark = host.Mark();
    auto* device = host.session.Drawing().FindByUuid(KestruneSimSession::DemoUuid(0));
    ASSERT_NE(device, nullptr);
    host.session.EditParam(device, "Purpose", "Edited after the data store was lost");
    host.session.PumpFor(1500ms);
    EXPECT_EQ(host.CountLog(kKeepsNoData), 1);
    EXPECT_EQ(host.CountLog("Kestrune Sync: Setup is incomplete."), 0);
    EXPECT_EQ(host.CountLog(kNotSyncing), 1);  // only the Save As
    EXPECT_TRUE(host.RequestsAfter(mark, DesktopRequestKind::Any).empty()) << "it went on syncing";
  });
}

}  // namespace
}  // namespace E2E
