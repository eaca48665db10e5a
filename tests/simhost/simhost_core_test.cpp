// The simulated host's own behaviour, where tests of the module rely on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>

#include "IFileIdentifier.h"
#include "ILightingDeviceData.h"
#include "SimModuleLoader.h"
#include "SimSDK.h"

namespace {

using SimHost::SimDialogScript;
using SimHost::SimDrawing;
using SimHost::SimObject;

// Makes an empty directory under the system temp directory, named with this process id and the
// given name so that test processes running side by side never share one. The directory is removed
// first, so files left by an earlier run with the same id and name cannot leak into the test.
std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("simhost-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Enter counts a call by name. ThrowOn with a count arms that many throws, and ThrowOn without one
// stays armed for all three calls here until ClearFaults. Trace for A: one plain call, then two
// throws, then a success, for 4 counts.
TEST(SimCallsTest, CountsAndThrowsAsArmed) {
  SimHost::SimCalls calls;
  calls.Enter("A");
  calls.ThrowOn("A", 2);
  EXPECT_THROW(calls.Enter("A"), SimHost::SimHostFault);
  EXPECT_THROW(calls.Enter("A"), SimHost::SimHostFault);
  EXPECT_NO_THROW(calls.Enter("A"));
  EXPECT_EQ(calls.Count("A"), 4);  // failed calls count too

  calls.ThrowOn("B");
  for (int i = 0; i < 3; ++i) EXPECT_THROW(calls.Enter("B"), SimHost::SimHostFault);
  calls.ClearFaults();
  EXPECT_NO_THROW(calls.Enter("B"));
  // The total sums every name: 4 for A, plus 4 for B (three throws and the call after
  // ClearFaults).
  EXPECT_EQ(calls.Total(), 8);
  calls.ResetCounts();
  EXPECT_EQ(calls.Count("A"), 0);
  EXPECT_EQ(calls.Total(), 0);
}

// Both SDKs share one settings object through the shared_ptr, so the first SDK's writes, made in
// its own scope, are still readable after it is destroyed. The key and value hold a tab, a line
// feed, a carriage return, a backslash and a non-ASCII letter, which the file round trip below
// must keep.
TEST(SimSavedSettingsTest, SurviveASessionAndAFileWithAwkwardTexts) {
  auto settings = std::make_shared<SimHost::SimSavedSettings>();
  {
    SimHost::SimSDK first;
    first.UseSavedSettings(settings);
    first.WriteSavedSetting("Cat", "key\twith tab", "line1\nline2\r\\end ü");
    first.WriteSavedSetting("Cat", "empty", "");
  }
  SimHost::SimSDK second;
  second.UseSavedSettings(settings);
  TXString value;
  ASSERT_TRUE(second.ReadSavedSetting("Cat", "key\twith tab", value));
  EXPECT_EQ(value.GetStdString(), "line1\nline2\r\\end ü");

  const auto file = (TempDir("settings") / "settings.txt").string();
  ASSERT_TRUE(settings->SaveToFile(file));
  SimHost::SimSavedSettings loaded;
  ASSERT_TRUE(loaded.LoadFromFile(file));
  // The reloaded entries equal the saved ones, the empty value included.
  EXPECT_EQ(loaded.Entries(), settings->Entries());

  // A damaged file is refused and changes nothing; a missing one is empty.
  std::ofstream(file, std::ios::app) << "only\ttwo\n";
  // The appended line has only two tab-separated fields, so the load fails, and the next check
  // shows that the two entries from the earlier load are still there.
  EXPECT_FALSE(loaded.LoadFromFile(file));
  EXPECT_EQ(loaded.Entries().size(), 2u);
  // Unlike the damaged file, a missing file loads successfully and leaves no entries.
  EXPECT_TRUE(loaded.LoadFromFile(file + ".missing"));
  EXPECT_TRUE(loaded.Entries().empty());
}

// The parser skips // comments, blank lines and leading spaces, accepts CRLF endings and spaces
// around the equals sign, and turns \" and \n into a quote and a line feed.
TEST(SimResourcesTest, ParsesStringsFilesAndFindsThemByFileResourceAndKey) {
  std::map<std::string, std::string> parsed;
  ASSERT_TRUE(SimHost::SimResources::ParseStrings(
      "// comment\n\n  \"Title\" = \"Say \\\"hi\\\"\\n\";\r\n\"Empty\"=\"\";\n", parsed));
  EXPECT_EQ(parsed.at("Title"), "Say \"hi\"\n");
  EXPECT_EQ(parsed.at("Empty"), "");
  // Each rejected line lacks one part of the key = value; form: the equals sign, the closing
  // semicolon, the closing quote of the value, or the quotes around the key.
  for (const char* bad : {"\"Title\" \"x\";", "\"Title\" = \"x\"", "\"Title\" = \"x;", "Title = \"x\";"}) {
    SCOPED_TRACE(bad);
    std::map<std::string, std::string> out;
    EXPECT_FALSE(SimHost::SimResources::ParseStrings(bad, out));
  }

  const auto dir = TempDir("resources");
  std::filesystem::create_directories(dir / "Mod.vwr" / "Strings");
  std::ofstream(dir / "Mod.vwr" / "Strings" / "CCmd.vwstrings") << "\"Title\" = \"From file\";\n";
  SimHost::SimResources resources;
  resources.AddSearchDirectory(dir.string());
  EXPECT_EQ(resources.Lookup("Mod", "CCmd", "Title"), "From file");
  EXPECT_EQ(resources.Lookup("Mod", "CCmd", "HelpText"), std::nullopt);
  EXPECT_EQ(resources.Lookup("Other", "CCmd", "Title"), std::nullopt);
  // SetString supplies a key that the file does not hold, and Lookup returns it like a key read
  // from a file.
  resources.SetString("Mod", "CCmd", "HelpText", "Set directly");
  EXPECT_EQ(resources.Lookup("Mod", "CCmd", "HelpText"), "Set directly");
}

// Holds each item id the handler was called with, and the text that edit item 5 held when item 1
// was hit.
struct HandlerLog {
  std::vector<Sint32> hits;
  std::string text_at_ok;
};

// Context is the HandlerLog. The text is read through gSDK, and the dialog test calls
// InstallInProcess before it runs a dialog.
void RecordingHandler(Sint32 dialog, Sint32& item_hit, void* /*data*/, void* context) {
  auto* log = static_cast<HandlerLog*>(context);
  log->hits.push_back(item_hit);
  if (item_hit == 1) {
    TXString text;
    gSDK->DialogReadItemText(dialog, 5, text);
    log->text_at_ok = text.GetStdString();
  }
}

TEST(SimDialogTest, ScriptsTypeIntoEditItemsAndHitItemsInOrder) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  auto make = [&] {
    const Sint32 id = sdk.DialogCreateLayout("T", false, "OK", "Cancel");
    sdk.DialogAddStaticText(id, 4, "label", 10);
    sdk.DialogAddEditText(id, 5, "initial", 10, 1);
    return id;
  };

  // The script does not fail. It types into items 4 and 5 and then hits 4, 5, 1 and 2. Item 4 is
  // static text, so its typed text is ignored and it keeps "label". The hit on 1 ends the dialog,
  // so 2 is never delivered and RunModal returns 1.
  sdk.ScriptDialog(SimDialogScript{false, {{4, "not editable"}, {5, "typed"}}, {4, 5, 1, 2}, nullptr});
  HandlerLog log;
  Sint32 id = make();
  EXPECT_EQ(sdk.DialogRunModal(id, RecordingHandler, &log, "", true), 1);
  EXPECT_EQ(log.hits, (std::vector<Sint32>{4, 5, 1}));  // closed by the 1
  EXPECT_EQ(log.text_at_ok, "typed");
  EXPECT_EQ(sdk.Dialogs().back().items.at(4).text, "label");

  // Without a script: the user cancels. A dialog runs only once.
  HandlerLog unscripted;
  id = make();
  // With no script queued, only item 2 is hit and RunModal returns 2.
  EXPECT_EQ(sdk.DialogRunModal(id, RecordingHandler, &unscripted, "", true), 2);
  EXPECT_EQ(unscripted.hits, (std::vector<Sint32>{2}));
  // A second run of the same dialog returns 0.
  EXPECT_EQ(sdk.DialogRunModal(id, RecordingHandler, &unscripted, "", true), 0);

  // A failing script is taken by the creation it fails.
  sdk.ScriptDialog(SimDialogScript{true, {}, {}, nullptr});
  // A script marked as failing makes this creation return an id below 1. The script is used up, so
  // the next creation succeeds.
  EXPECT_LT(sdk.DialogCreateLayout("T", false, "OK", ""), 1);
  EXPECT_EQ(sdk.PendingScripts(), 0u);
  EXPECT_GE(make(), 1);
}

TEST(SimDocumentTest, ActiveDocumentGivesItsObjectAndFillsIdentifiers) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  // With no document open there is no document object.
  EXPECT_EQ(sdk.ReadDocumentObject(), nullptr);
  const int a = sdk.OpenDocument("/a.vwx");
  const int b = sdk.OpenDocument("/b.vwx");
  // The document opened last is the active one, so this is b's object.
  const MCObjectHandle object_b = sdk.ReadDocumentObject();
  ASSERT_NE(object_b, nullptr);
  EXPECT_EQ(sdk.ReadObjectType(object_b), SimHost::kDocumentObjectType);
  ASSERT_TRUE(sdk.ActivateDocument(a));
  EXPECT_NE(sdk.ReadDocumentObject(), object_b);

  VectorWorks::VCOMPtr<VectorWorks::Filing::IFileIdentifier> id;
  // The interface is obtained through the global query, where 0 means success, and
  // IdentifyActiveDocument fills it with the active document's path.
  ASSERT_EQ(GS_VWQueryInterface(VectorWorks::Filing::IID_FileIdentifier, id.ReceiveUnknown()), 0);
  bool read_only = true;
  ASSERT_TRUE(sdk.IdentifyActiveDocument(id.Get(), read_only));
  EXPECT_EQ(id->ReadIdentifierPath().GetStdString(), "/a.vwx");

  // Once a is closed it cannot be activated, and no document is active until b is activated again.
  // b then gives the same object handle as before.
  sdk.CloseDocument(a);
  EXPECT_FALSE(sdk.ActivateDocument(a));
  EXPECT_EQ(sdk.ReadDocumentObject(), nullptr);
  EXPECT_FALSE(sdk.IdentifyActiveDocument(id.Get(), read_only));
  ASSERT_TRUE(sdk.ActivateDocument(b));
  EXPECT_EQ(sdk.ReadDocumentObject(), object_b);
}

// The one fixed UUID that DeviceByUuid looks for in whichever drawing is active.
constexpr const char* kDeviceUuid = "{AB000000-0000-4000-8000-000000000001}";

// Returns marker texts instead of failing, so that a failed query or a missing active document
// shows up in the assertion's message. An untitled document gives an empty path.
std::string ActivePath(SimHost::SimSDK& sdk) {
  VectorWorks::VCOMPtr<VectorWorks::Filing::IFileIdentifier> id;
  if (GS_VWQueryInterface(VectorWorks::Filing::IID_FileIdentifier, id.ReceiveUnknown()) != 0)
    return "(no query)";
  bool read_only = true;
  if (!sdk.IdentifyActiveDocument(id.Get(), read_only)) return "(none)";
  return id->ReadIdentifierPath().GetStdString();
}

// "(unreadable)" stands for a failed read, so the comparison fails with a readable value.
std::string ParamOf(SimHost::SimSDK& sdk, MCObjectHandle object, const char* name) {
  TXString value;
  return sdk.ReadParamValue(object, name, value) ? value.GetStdString() : "(unreadable)";
}

SimObject* DeviceByUuid(SimHost::SimSDK& sdk) {
  MCObjectHandle found = nullptr;
  // Looks the UUID up in the active document's drawing and turns the found handle into its object,
  // or gives null.
  return sdk.LookUpObjectByUuid(kDeviceUuid, found) ? SimDrawing::Resolve(found) : nullptr;
}

TEST(SimDocumentTest, EachOpenDrawingKeepsItsOwnDevices) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  // Built before any document: the first document's drawing.
  SimDrawing& first = sdk.Drawing();
  SimObject* layer = first.AddLayer("Design Layer-1");
  SimObject* device_a =
      first.AddLightingDevice(layer, kDeviceUuid, {{"Channel", "1"}}, {{"Dimmer", "10"}});
  const int a = sdk.OpenDocument("/a.vwx");
  // Opening the first document adopts the drawing that was built before any document existed.
  EXPECT_EQ(&sdk.Drawing(), &first);

  // The same file opened a second time: the same device, a drawing of its own.
  ASSERT_TRUE(sdk.SaveDocument(a));
  // The save put the device on the simulated disk. Reopening that path builds a new drawing from
  // the saved content, so the device has the same UUID but is a different object.
  const int b = sdk.OpenDocument("/a.vwx");
  SimDrawing& second = sdk.Drawing();
  ASSERT_NE(&second, &first);
  SimObject* device_b = DeviceByUuid(sdk);
  ASSERT_NE(device_b, nullptr);
  EXPECT_NE(device_b, device_a);
  EXPECT_EQ(device_b->drawing, &second);
  EXPECT_EQ(second.LightingDevices(), std::vector<SimObject*>{device_b});

  // Writes through the services and through the Lighting Device data
  // interface reach the active drawing only.
  const MCObjectHandle handle_b = SimDrawing::Handle(device_b);
  EXPECT_TRUE(sdk.WriteParamValue(handle_b, "Channel", "2"));
  {
    VectorWorks::VCOMPtr<VectorWorks::SpotlightInterfaces::ILightingDeviceData> data;
    ASSERT_EQ(GS_VWQueryInterface(VectorWorks::SpotlightInterfaces::IID_LightingDeviceData,
                                  data.ReceiveUnknown()),
              0);
    ASSERT_TRUE(data->BindLightingDevice(handle_b));
    ASSERT_TRUE(data->WriteLightingDeviceParam("Dimmer", "20", 0, -2));
    ASSERT_TRUE(data->CommitLightingDevice());
  }
  // Both the service write and the interface's bind, write and commit reached only device_b.
  // device_a keeps Dimmer 10.
  EXPECT_EQ(SimDrawing::LdParam(device_b, "Dimmer"), "20");
  EXPECT_EQ(SimDrawing::LdParam(device_a, "Dimmer"), "10");
  // A handle of the other drawing still reaches its own object, under that
  // drawing's fault knobs.
  first.ThrowOn("ReadParamValue", device_a, 1);
  // The throw armed on device_a is for one call, so the first read throws and the second reads 1.
  // Reads through handle_b are not affected.
  EXPECT_THROW(ParamOf(sdk, SimDrawing::Handle(device_a), "Channel"), SimHost::SimHostFault);
  EXPECT_EQ(ParamOf(sdk, SimDrawing::Handle(device_a), "Channel"), "1");
  EXPECT_EQ(ParamOf(sdk, handle_b, "Channel"), "2");

  // Back in the first document: its own device, and created devices get
  // UUIDs that no other drawing of the host has.
  ASSERT_TRUE(sdk.ActivateDocument(a));
  EXPECT_EQ(&sdk.Drawing(), &first);
  EXPECT_EQ(DeviceByUuid(sdk), device_a);
  // A device created in each document belongs to that document's drawing, and the two get
  // different UUIDs.
  SimObject* created_a =
      SimDrawing::Resolve(sdk.CreatePluginObjectAt("Lighting Device", {0, 0}, 0, false));
  ASSERT_TRUE(sdk.ActivateDocument(b));
  SimObject* created_b =
      SimDrawing::Resolve(sdk.CreatePluginObjectAt("Lighting Device", {0, 0}, 0, false));
  ASSERT_TRUE(created_a && created_b);
  EXPECT_EQ(created_a->drawing, &first);
  EXPECT_EQ(created_b->drawing, &second);
  EXPECT_NE(created_a->uuid, created_b->uuid);

  // Every drawing counts in the host's one set of counts; with no document
  // active the drawing is that of the one active last.
  EXPECT_EQ(sdk.Calls().Count("LookUpObjectByUuid"), 2);
  // The commit was made on device_b in the second drawing, yet the first drawing counts it too,
  // because every drawing reads the host's shared counts.
  EXPECT_EQ(first.Calls("CommitLightingDevice"), 1);
  sdk.CloseDocument(b);
  // Closing b leaves no document active although a is still open, so Drawing() stays the second
  // one.
  EXPECT_EQ(&sdk.Drawing(), &second);
  EXPECT_EQ(first.dead_handle_uses + second.dead_handle_uses, 0);
}

// Shows that each save writes a snapshot to the simulated disk keyed by path, and that reopening a
// path rebuilds the drawing from that snapshot.
TEST(SimDocumentTest, NewAndSaveAsGiveTheDrawingItsPathAndTheDiskKeepsEachSave) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  const int show = sdk.OpenDocument("/show.vwx");
  sdk.Drawing().AddLightingDevice(sdk.Drawing().AddLayer("Design Layer-1"), kDeviceUuid);
  const MCObjectHandle show_object = sdk.ReadDocumentObject();

  // File > New: untitled, empty, with an object of its own; not saved by Save.
  const int untitled = sdk.NewDocument();
  EXPECT_NE(untitled, show);
  EXPECT_EQ(sdk.ActiveDocumentId(), untitled);
  EXPECT_EQ(ActivePath(sdk), "");
  EXPECT_TRUE(sdk.Drawing().LightingDevices().empty());
  EXPECT_TRUE(sdk.Drawing().layers.empty());
  const MCObjectHandle object = sdk.ReadDocumentObject();
  ASSERT_NE(object, nullptr);
  EXPECT_NE(object, show_object);
  // An untitled drawing has no path, so Save fails, a Save As with an empty path fails, and the
  // disk holds nothing under an empty path.
  EXPECT_FALSE(sdk.SaveDocument(untitled));
  EXPECT_FALSE(sdk.SaveDocumentAs(untitled, ""));
  EXPECT_EQ(sdk.File(""), nullptr);

  // The first save: the drawing takes the path, the disk its content.
  const OSType tag = MakeOSType('T', 'e', 's', 't');
  // Attaches a node holding the single byte 1 to the document object. It is saved along with the
  // device.
  const MCObjectHandle node = sdk.AttachTaggedNode(object, tag, {1});
  SimObject* device =
      sdk.Drawing().AddLightingDevice(sdk.Drawing().AddLayer("L"), kDeviceUuid, {{"Channel", "1"}});
  ASSERT_TRUE(sdk.SaveDocumentAs(untitled, "/first.vwx"));
  EXPECT_EQ(ActivePath(sdk), "/first.vwx");
  ASSERT_NE(sdk.File("/first.vwx"), nullptr);

  // Save As: the new path from now on; the old file keeps what it held.
  SimDrawing::SetParam(device, "Channel", "2");
  // Changing the payload to 2 before the second save means each file holds a different byte, so
  // the loop below can tell the saves apart.
  sdk.TaggedNodeBytes(node)->back() = 2;
  ASSERT_TRUE(sdk.SaveDocumentAs(untitled, "/second.vwx"));
  EXPECT_EQ(ActivePath(sdk), "/second.vwx");
  SimDrawing::SetParam(device, "Channel", "3");  // not saved
  // Saving show writes that document but leaves the untitled one active.
  ASSERT_TRUE(sdk.SaveDocument(show));
  EXPECT_EQ(sdk.ActiveDocumentId(), untitled) << "a save does not activate";

  // Each file must give back the channel and byte it held when it was saved: "/first.vwx" 1 and 1,
  // "/second.vwx" 2 and 2. The later change to 3 was never saved.
  for (const auto& [path, channel, byte] :
       {std::tuple{"/first.vwx", "1", 1}, std::tuple{"/second.vwx", "2", 2}}) {
    SCOPED_TRACE(path);
    const int reopened = sdk.OpenDocument(path);
    EXPECT_EQ(ActivePath(sdk), path);
    SimObject* found = DeviceByUuid(sdk);
    ASSERT_NE(found, nullptr);
    // The reopened device is a new object in a new drawing, not the one that was edited.
    EXPECT_NE(found, device);
    EXPECT_EQ(ParamOf(sdk, SimDrawing::Handle(found), "Channel"), channel);
    const auto nodes = sdk.TaggedNodesOf(sdk.ReadDocumentObject(), tag);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(sdk.TaggedNodePayload(nodes.front()), std::vector<Uint8>{static_cast<Uint8>(byte)});
    sdk.CloseDocument(reopened);
  }
  // A path the disk does not hold opens empty.
  sdk.OpenDocument("/elsewhere.vwx");
  // The unknown path gives a drawing with no devices and a document object with no tagged nodes.
  EXPECT_TRUE(sdk.Drawing().LightingDevices().empty());
  EXPECT_TRUE(sdk.TaggedNodesOf(sdk.ReadDocumentObject(), tag).empty());
}

// Every object reachable from `object` through its links, each once.
void Reach(const SimObject* object, std::set<const SimObject*>& reached) {
  // The insert fails for an object already reached, which ends the walk on cycles such as a child
  // pointing back to its parent. Null links end it too.
  if (!object || !reached.insert(object).second) return;
  for (const SimObject* link : {object->parent, object->aux_owner, object->first_member,
                                object->next, object->definition, object->format})
    Reach(link, reached);
  for (const SimObject* record : object->records) Reach(record, reached);
}

// A copy must keep layers, the active layer, devices, records, classes, symbols and armed faults,
// and every object reachable from the copy must belong to it.
TEST(SimDrawingCopyTest, KeepsDevicesRecordsAndLayersWithNoPointerIntoTheSource) {
  SimHost::SimCalls calls;
  auto source = std::make_unique<SimDrawing>(calls);
  // The hidden layer's visibility 2 must survive the copy, as the check on layers[0] shows.
  SimObject* hidden = source->AddLayer("Hidden", eLayerType_Design, 2);
  SimObject* layer = source->AddLayer("Design Layer-1");
  source->active_layer = layer;
  const InternalIndex off = source->AddClass("Off", false);
  source->AddSymbol("Spot");
  SimObject* device = source->AddLightingDevice(
      layer, kDeviceUuid, {{"Channel", "7"}, {"Symbol Name", "Spot"}}, {{"Dimmer", "40"}});
  device->matrix.SetOffset({100, 200, 300});
  // Generate builds members inside the device. The checks below find a symbol instance at
  // first_member->next.
  source->Generate(device);
  device->class_id = off;
  SimObject* format = source->CreateFormat("Identity");
  format->fields = {{"Id", ""}};
  source->AttachRecord(device, format)->fields = {{"Id", "fixture-7"}};
  // A device created and then deleted on the hidden layer must not come back in the copy.
  source->Delete(source->AddLightingDevice(hidden, "{DE1E7ED0-0000-4000-8000-000000000001}"));
  source->ThrowOn("ReadParamValue", device, 1);

  const std::unique_ptr<SimDrawing> copy = source->Copy();
  source.reset();  // nothing of the copy may lead back into it

  ASSERT_EQ(copy->layers.size(), 2u);
  EXPECT_EQ(copy->layers[0]->name, "Hidden");
  EXPECT_EQ(copy->layers[0]->layer_visibility, 2);
  EXPECT_EQ(copy->active_layer, copy->layers[1]);
  const auto devices = copy->LightingDevices();
  ASSERT_EQ(devices.size(), 1u);
  const SimObject* copied = devices.front();
  EXPECT_EQ(copied->uuid, kDeviceUuid);
  EXPECT_EQ(copied->parent, copy->layers[1]);
  EXPECT_EQ(SimDrawing::Param(copied, "Channel"), "7");
  EXPECT_EQ(SimDrawing::LdParam(copied, "Dimmer"), "40");
  EXPECT_EQ(copied->matrix.GetOffset().y, 200);
  ASSERT_TRUE(copied->bounds);
  EXPECT_EQ(copy->RecordValue(copied, "Identity", "Id"), "fixture-7");
  EXPECT_NE(copy->FindFormat("Identity"), nullptr);
  EXPECT_FALSE(copy->ReadClassVisible(copied->class_id));
  EXPECT_EQ(copy->FindByUuid("{DE1E7ED0-0000-4000-8000-000000000001}"), nullptr)
      << "a deleted object came back";
  // The symbol instance generated inside the device names the copy's symbol.
  ASSERT_NE(copied->first_member, nullptr);
  ASSERT_NE(copied->first_member->next, nullptr);
  EXPECT_EQ(copied->first_member->next->definition, copy->FindByName("Spot"));

  std::set<const SimObject*> reached;
  for (const SimObject* each : copy->layers) Reach(each, reached);
  Reach(copy->FindByName("Spot"), reached);
  // The walk starts from each layer and the symbol and must reach at least 8 objects.
  EXPECT_GE(reached.size(), 8u);
  for (const SimObject* each : reached) EXPECT_EQ(each->drawing, copy.get());

  // The copy keeps the armed throw for its own device, in the same counts.
  copy->Enter("ReadParamValue");
  EXPECT_THROW(copy->Enter("ReadParamValue", SimDrawing::Handle(devices.front())),
               SimHost::SimHostFault);
  EXPECT_EQ(calls.Count("ReadParamValue"), 2);
}

TEST(SimComponentsTest, QueriesFailOrGiveNothingOnDemand) {
  SimHost::SimSDK sdk;
  const VectorWorks::VWIID& iid = VectorWorks::Filing::IID_FileIdentifier;
  VectorWorks::IVWUnknown* out = nullptr;
  // FailQuery makes the query return the given code, 7, with no object. EmptyQuery returns 0 but
  // still no object. ClearQueryFaults restores a real object, which counts as live until it is
  // released.
  sdk.Components().FailQuery(iid, 7);
  EXPECT_EQ(sdk.Components().QueryInterface(iid, &out), 7);
  EXPECT_EQ(out, nullptr);
  sdk.Components().EmptyQuery(iid);
  EXPECT_EQ(sdk.Components().QueryInterface(iid, &out), 0);
  EXPECT_EQ(out, nullptr);
  sdk.Components().ClearQueryFaults();
  ASSERT_EQ(sdk.Components().QueryInterface(iid, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(sdk.Components().LiveObjects(), 1);
  out->Release();
  EXPECT_EQ(sdk.Components().LiveObjects(), 0);
  // All three queries count, the failing and the empty one included.
  EXPECT_EQ(sdk.Calls().Count("QueryInterface"), 3);
}

TEST(SimModuleLoaderTest, RefusesWhatIsNotAModule) {
  SimHost::SimSDK sdk;
  SimHost::SimModuleLoader loader(sdk);
  std::string error;
  // A path that does not exist fails with some error text. libm is a real shared library that
  // loads but has no entry point. Neither leaves a module loaded, so Start fails.
  EXPECT_FALSE(loader.Load("/nonexistent/Module.so", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(loader.Load("libm.so.6", &error));
  EXPECT_EQ(error, "the module lacks an entry point");
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.Start());
}

}  // namespace
