// The simulated host's own behaviour, where tests of the module rely on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "IFileIdentifier.h"
#include "SimModuleLoader.h"
#include "SimSDK.h"

namespace {

using SimHost::SimDialogScript;

std::filesystem::path TempDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("simhost-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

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
  EXPECT_EQ(calls.Total(), 8);
  calls.ResetCounts();
  EXPECT_EQ(calls.Count("A"), 0);
  EXPECT_EQ(calls.Total(), 0);
}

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
  EXPECT_EQ(loaded.Entries(), settings->Entries());

  // A damaged file is refused and changes nothing; a missing one is empty.
  std::ofstream(file, std::ios::app) << "only\ttwo\n";
  EXPECT_FALSE(loaded.LoadFromFile(file));
  EXPECT_EQ(loaded.Entries().size(), 2u);
  EXPECT_TRUE(loaded.LoadFromFile(file + ".missing"));
  EXPECT_TRUE(loaded.Entries().empty());
}

TEST(SimResourcesTest, ParsesStringsFilesAndFindsThemByFileResourceAndKey) {
  std::map<std::string, std::string> parsed;
  ASSERT_TRUE(SimHost::SimResources::ParseStrings(
      "// comment\n\n  \"Title\" = \"Say \\\"hi\\\"\\n\";\r\n\"Empty\"=\"\";\n", parsed));
  EXPECT_EQ(parsed.at("Title"), "Say \"hi\"\n");
  EXPECT_EQ(parsed.at("Empty"), "");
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
  resources.SetString("Mod", "CCmd", "HelpText", "Set directly");
  EXPECT_EQ(resources.Lookup("Mod", "CCmd", "HelpText"), "Set directly");
}

struct HandlerLog {
  std::vector<Sint32> hits;
  std::string text_at_ok;
};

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
  EXPECT_EQ(sdk.DialogRunModal(id, RecordingHandler, &unscripted, "", true), 2);
  EXPECT_EQ(unscripted.hits, (std::vector<Sint32>{2}));
  EXPECT_EQ(sdk.DialogRunModal(id, RecordingHandler, &unscripted, "", true), 0);

  // A failing script is taken by the creation it fails.
  sdk.ScriptDialog(SimDialogScript{true, {}, {}, nullptr});
  EXPECT_LT(sdk.DialogCreateLayout("T", false, "OK", ""), 1);
  EXPECT_EQ(sdk.PendingScripts(), 0u);
  EXPECT_GE(make(), 1);
}

TEST(SimDocumentTest, ActiveDocumentGivesItsObjectAndFillsIdentifiers) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  EXPECT_EQ(sdk.ReadDocumentObject(), nullptr);
  const int a = sdk.OpenDocument("/a.vwx");
  const int b = sdk.OpenDocument("/b.vwx");
  const MCObjectHandle object_b = sdk.ReadDocumentObject();
  ASSERT_NE(object_b, nullptr);
  EXPECT_EQ(sdk.ReadObjectType(object_b), SimHost::kDocumentObjectType);
  ASSERT_TRUE(sdk.ActivateDocument(a));
  EXPECT_NE(sdk.ReadDocumentObject(), object_b);

  VectorWorks::VCOMPtr<VectorWorks::Filing::IFileIdentifier> id;
  ASSERT_EQ(GS_VWQueryInterface(VectorWorks::Filing::IID_FileIdentifier, id.ReceiveUnknown()), 0);
  bool read_only = true;
  ASSERT_TRUE(sdk.IdentifyActiveDocument(id.Get(), read_only));
  EXPECT_EQ(id->ReadIdentifierPath().GetStdString(), "/a.vwx");

  sdk.CloseDocument(a);
  EXPECT_FALSE(sdk.ActivateDocument(a));
  EXPECT_EQ(sdk.ReadDocumentObject(), nullptr);
  EXPECT_FALSE(sdk.IdentifyActiveDocument(id.Get(), read_only));
  ASSERT_TRUE(sdk.ActivateDocument(b));
  EXPECT_EQ(sdk.ReadDocumentObject(), object_b);
}

TEST(SimComponentsTest, QueriesFailOrGiveNothingOnDemand) {
  SimHost::SimSDK sdk;
  const VectorWorks::VWIID& iid = VectorWorks::Filing::IID_FileIdentifier;
  VectorWorks::IVWUnknown* out = nullptr;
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
  EXPECT_EQ(sdk.Calls().Count("QueryInterface"), 3);
}

TEST(SimModuleLoaderTest, RefusesWhatIsNotAModule) {
  SimHost::SimSDK sdk;
  SimHost::SimModuleLoader loader(sdk);
  std::string error;
  EXPECT_FALSE(loader.Load("/nonexistent/Module.so", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(loader.Load("libm.so.6", &error));
  EXPECT_EQ(error, "the module lacks an entry point");
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.Start());
}

}  // namespace
