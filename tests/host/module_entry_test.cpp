// The built module, loaded with dlopen and driven only through its entry
// points: registration, creation and destruction, menu texts and commands,
// subscriptions, and the notification dispatcher's handling of contexts,
// callback blocks and failures. One module (one engine) per process.
#include <string>
#include <vector>

#include "IExtension.h"
#include "IObjUpdateSupport.h"
#include "ModuleTestSupport.h"

namespace {

using namespace ModuleTest;
using SimHost::SimDialogScript;
using VectorWorks::IVWUnknown;
using VectorWorks::VWIID;
using VectorWorks::Extension::IExtensionMenu;
using VectorWorks::Extension::IObjUpdateSupport;

class ModuleEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IsolateFromUserSession();
    sdk_.OpenDocument("/shows/entry.vwx");
    std::string error;
    ASSERT_TRUE(loader_.Load(ModulePath(), &error)) << error;
  }

  // A session: every extension created and the update support initialised.
  void StartSession() {
    ASSERT_TRUE(loader_.Start());
    ASSERT_EQ(loader_.Menus().size(), 4u);
    ASSERT_EQ(loader_.UpdateSupports().size(), 1u);
    sdk_.Calls().ResetCounts();
  }
  IObjUpdateSupport* UpdateSupport() { return loader_.UpdateSupports().front(); }

  SimHost::SimSDK sdk_;
  SimHost::SimModuleLoader loader_{sdk_};
};

TEST_F(ModuleEntryTest, ExportsGiveTheVersionAndTheResourceFileName) {
  EXPECT_EQ(loader_.ModuleVersion(), 3000);
  EXPECT_EQ(loader_.ResourceIdentifier(), "Kestrune-Sync");
  EXPECT_EQ(loader_.RegisterAll(), 0);
  EXPECT_EQ(sdk_.Components().LastModuleVersion(), 3000);
}

TEST_F(ModuleEntryTest, RegisterAnnouncesTheFiveExtensionsInOrderWithTheirGroups) {
  EXPECT_EQ(loader_.RegisterAll(), 0);
  const auto& registrations = sdk_.Components().Registrations();
  const std::vector<std::pair<const char*, const char*>> expected = {
      {kStartGuid, kMenuGroupGuid},  {kStopGuid, kMenuGroupGuid},
      {kResetGuid, kMenuGroupGuid},  {kViewLogGuid, kMenuGroupGuid},
      {kUpdateSupportGuid, kUpdateGroupGuid},
  };
  ASSERT_EQ(registrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(registrations[i].iid.Bytes(), ParseGuid(expected[i].first).Bytes());
    EXPECT_EQ(registrations[i].group.Bytes(), ParseGuid(expected[i].second).Bytes());
    EXPECT_EQ(registrations[i].module_info, loader_.ModuleInfo());
    EXPECT_TRUE(registrations[i].immediate);
  }
  // GUID layout: the first group little-endian.
  EXPECT_EQ(registrations[0].iid.Bytes()[0], 0xE7);
  EXPECT_EQ(registrations[0].iid.Bytes()[3], 0x7D);
}

TEST_F(ModuleEntryTest, CreateGivesEachExtensionAndAnUnknownIdentifierGivesTwelve) {
  for (const char* guid : {kStartGuid, kStopGuid, kResetGuid, kViewLogGuid, kUpdateSupportGuid}) {
    SCOPED_TRACE(guid);
    IVWUnknown* made = nullptr;
    EXPECT_EQ(loader_.Create(ParseGuid(guid), &made), 0);
    ASSERT_NE(made, nullptr);
    made->Release();  // the module asks for its destruction
    EXPECT_EQ(loader_.LiveModuleObjects(), 0u);
  }
  IVWUnknown* made = nullptr;
  EXPECT_EQ(loader_.Create(ParseGuid("{00000000-1111-2222-3333-444444444444}"), &made), 12);
  EXPECT_EQ(made, nullptr);
  // Whatever the host's slot held before does not change the answer.
  int unrelated = 0;
  IVWUnknown* stale = reinterpret_cast<IVWUnknown*>(&unrelated);  // never dereferenced
  EXPECT_EQ(loader_.CallMain(VectorWorks::kActionCreate,
                             ParseGuid("{00000000-1111-2222-3333-444444444444}"), &stale),
            12);
  EXPECT_EQ(stale, nullptr);

  // An unknown identifier on destroy is not handled either; a known one is.
  ASSERT_EQ(loader_.Create(ParseGuid(kStopGuid), &made), 0);
  IVWUnknown* held = made;
  EXPECT_EQ(loader_.CallMain(VectorWorks::kActionDestroy,
                             ParseGuid("{00000000-1111-2222-3333-444444444444}"), &held),
            12);
  EXPECT_EQ(held, made);
  EXPECT_EQ(loader_.Destroy(made), 0);
}

TEST_F(ModuleEntryTest, MenuCommandsDescribeThemselvesFromTheResourceFile) {
  struct Expected {
    const char* name;
    const char* title;
    const char* help_start;
  };
  const std::vector<Expected> expected = {
      {"CExtStartSyncCommand", "Start Kestrune Sync", "Links this drawing"},
      {"CExtStopSyncCommand", "Stop Kestrune Sync", "Pauses syncing"},
      {"CExtResetSyncConfigurationCommand", "Reset Kestrune Sync Configuration", "Forgets"},
      {"CExtViewSyncLogCommand", "View Kestrune Sync Log", "Shows the latest"},
  };
  StartSession();
  ASSERT_EQ(loader_.Menus().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    IExtensionMenu* menu = loader_.Menus()[i];
    EXPECT_EQ(menu->GetUniversalName().GetStdString(), expected[i].name);
    EXPECT_EQ(menu->GetVersion(), 1);
    EXPECT_EQ(menu->GetTitle().GetStdString(), expected[i].title);
    EXPECT_EQ(menu->GetCategory().GetStdString(), "Kestrune");
    EXPECT_EQ(menu->GetHelpText().GetStdString().rfind(expected[i].help_start, 0), 0u);
    Sint32 created = -1, modified = -1, retired = -1;
    menu->GetVersionInfo(created, modified, retired);
    EXPECT_EQ(created, 26);
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(retired, 0);
    Uint32 flags1 = 7, flags2 = 7;
    menu->GetNeedsFlags(flags1, flags2);
    EXPECT_EQ(flags1, 0u);
    EXPECT_EQ(flags2, 0u);
    EXPECT_EQ(menu->GetOverrideHelpID().GetStdString(), "");

    // One sink per command, always enabled, never checked.
    auto* sink = static_cast<VectorWorks::Extension::IMenuEventSink*>(
        menu->QueryEventSink(VectorWorks::Extension::IID_MenuEventSink));
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(sink->IsEnabled());
    EXPECT_FALSE(sink->IsChecked());
    auto* again = menu->QueryEventSink(VectorWorks::Extension::IID_MenuEventSink);
    EXPECT_EQ(static_cast<VectorWorks::Extension::IEventSink*>(sink), again);
    again->Release();
    sink->Release();
    EXPECT_EQ(menu->QueryEventSink(ParseGuid(kStartGuid)), nullptr);
  }
  // The texts are looked up by class name and key in the module's file.
  EXPECT_EQ(sdk_.Calls().Count("ReadResourceString"), 12);
}

TEST_F(ModuleEntryTest, MenuCommandsReachTheEngine) {
  StartSession();
  struct Case {
    const char* command;
    const char* message;
  };
  // An unconfigured drawing whose prompt is cancelled.
  const std::vector<Case> cases = {
      {"CExtStartSyncCommand", "Kestrune Sync: Setup is incomplete."},
      {"CExtStopSyncCommand", "Kestrune Sync stopped."},
      {"CExtResetSyncConfigurationCommand", "Kestrune Sync settings reset."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    sdk_.ScriptDialog(SimDialogScript{false, {}, {2}, nullptr});
    ASSERT_TRUE(loader_.ExecuteMenu(c.command));
    EXPECT_EQ(sdk_.MessageArea(), c.message);
  }
  ASSERT_TRUE(loader_.ExecuteMenu("CExtViewSyncLogCommand"));
  EXPECT_EQ(sdk_.Dialogs().back().title, "Kestrune Sync Log");
  EXPECT_NE(sdk_.Dialogs().back().items.at(5).text.find("  Kestrune Sync settings reset.\r\n"),
            std::string::npos);
}

TEST_F(ModuleEntryTest, InitSubscribesTheSixteenCodesInOrderAndNothingWithoutAContext) {
  IVWUnknown* made = nullptr;
  ASSERT_EQ(loader_.Create(ParseGuid(kUpdateSupportGuid), &made), 0);
  auto* extension = static_cast<IObjUpdateSupport*>(made);
  sdk_.Calls().ResetCounts();
  loader_.Init(extension, nullptr);
  EXPECT_EQ(sdk_.Calls().Total(), 0);

  SimHost::SimUpdateContext context(sdk_.Calls());
  loader_.Init(extension, &context);
  const std::vector<OSType> expected = {
      0x444F4343, 0x64636F70, 0x44434C53, 0x64637073, 0x41707041, 0x41505344,
      0x45646974, 0x52617474, 0x52646574, 0x52666443, 0x52667643, 0x50737465,
      0x55646565, 0x504F626A, 0x506C5570, 0x41465445};
  EXPECT_EQ(context.RegisteredCodes(), expected);
  made->Release();
}

TEST_F(ModuleEntryTest, FocusLostOnlyForDatumOne) {
  StartSession();
  // Focus lost on a drawing without edits does nothing at all; focus gained
  // starts a run request, which reads the drawing's settings.
  loader_.Notify(UpdateSupport(), &loader_.Context(), Code("AppA"), 1);
  EXPECT_EQ(sdk_.Calls().Total(), 1);  // reading the notification
  for (const Sint64 datum : {Sint64{0}, Sint64{2}, Sint64{-1}, Sint64{0x100000001}}) {
    SCOPED_TRACE(datum);
    sdk_.Calls().ResetCounts();
    loader_.Notify(UpdateSupport(), &loader_.Context(), Code("AppA"), datum);
    EXPECT_GT(sdk_.Calls().Count("ReadSavedSetting"), 0);
  }
}

TEST_F(ModuleEntryTest, UnknownCodeOrNoContextCallsNothingElse) {
  StartSession();
  loader_.Notify(UpdateSupport(), &loader_.Context(), Code("ABCD"), 0);
  EXPECT_EQ(sdk_.Calls().Total(), 1);
  EXPECT_EQ(sdk_.Calls().Count("ReadCurrentNotification"), 1);

  sdk_.Calls().ResetCounts();
  loader_.Notify(UpdateSupport(), nullptr, Code("AFTE"), 0);
  EXPECT_EQ(sdk_.Calls().Total(), 0);
}

// The module's gCBP is observable through where its interface queries go:
// a menu command's engine work queries through the block of the last entry
// call, a notification's through the block its extension was made with.
TEST_F(ModuleEntryTest, NotificationsUseTheirOwnBlockAndRestoreTheModulesBlock) {
  StartSession();
  SimHost::SimSDK other;
  other.OpenDocument("/shows/other.vwx");
  IVWUnknown* none = nullptr;
  loader_.CallMain(VectorWorks::kActionRegister, VWIID(), &none, other.CallBack());

  auto queries_after = [&](const std::function<void()>& action) {
    const auto mine = sdk_.Calls().Count("QueryInterface");
    const auto theirs = other.Calls().Count("QueryInterface");
    action();
    return std::pair{sdk_.Calls().Count("QueryInterface") - mine,
                     other.Calls().Count("QueryInterface") - theirs};
  };
  auto stop = [&] {
    sdk_.ScriptDialog(SimDialogScript{false, {}, {2}, nullptr});
    loader_.ExecuteMenu("CExtStopSyncCommand");
  };

  auto [mine, theirs] = queries_after(stop);
  EXPECT_EQ(mine, 0);
  EXPECT_GT(theirs, 0);

  // With a context: the extension's own block while it runs...
  std::tie(mine, theirs) =
      queries_after([&] { loader_.Notify(UpdateSupport(), &loader_.Context(), Code("AppA"), 0); });
  EXPECT_GT(mine, 0);
  EXPECT_EQ(theirs, 0);
  // ...and the module's block afterwards, also after one without a context
  // and one that failed.
  loader_.Notify(UpdateSupport(), nullptr, Code("AppA"), 0);
  sdk_.Calls().ThrowOn("ReadCurrentNotification", 1);
  EXPECT_NO_THROW(loader_.Notify(UpdateSupport(), &loader_.Context(), Code("AFTE"), 0));
  std::tie(mine, theirs) = queries_after(stop);
  EXPECT_EQ(mine, 0);
  EXPECT_GT(theirs, 0);

  // Back to this host's block before `other` goes away.
  loader_.CallMain(VectorWorks::kActionRegister, VWIID(), &none, sdk_.CallBack());
}

TEST_F(ModuleEntryTest, FailuresDuringANotificationStayInTheModule) {
  StartSession();
  const std::vector<const char*> failing = {"ReadCurrentNotification", "ReadSavedSetting",
                                            "QueryInterface", "IdentifyActiveDocument"};
  for (const char* operation : failing) {
    SCOPED_TRACE(operation);
    sdk_.Calls().ThrowOn(operation);
    for (const OSType code : {Code("AFTE"), Code("DOCC"), Code("dcop"), Code("DCLS"), Code("AppA"), Code("Edit")}) {
      EXPECT_NO_THROW(loader_.Notify(UpdateSupport(), &loader_.Context(), code, 0));
    }
    sdk_.Calls().ClearFaults();
  }
  // The host goes on as before.
  sdk_.Calls().ResetCounts();
  loader_.Notify(UpdateSupport(), &loader_.Context(), Code("AFTE"), 0);
  EXPECT_GT(sdk_.Calls().Count("ReadSavedSetting"), 0);
}

}  // namespace
