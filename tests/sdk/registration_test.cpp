// The registration templates' answers to the host's actions, and the menu
// framework: one kept sink per command, resource texts by name and key.
#include <gtest/gtest.h>

#include "IExtension.h"
#include "PluginModule.h"
#include "SimSDK.h"
#include "VWExtensionMenu.h"

namespace {

using VectorWorks::IVWUnknown;
using VectorWorks::VWIID;
using VectorWorks::Extension::GROUPID_ExtensionMenu;
using VWFC::PluginSupport::SMenuDef;

int gSinksAlive = 0;
int gSinkRuns = 0;

class ProbeSink final : public VWFC::PluginSupport::VWMenu_EventSink {
 public:
  explicit ProbeSink(IVWUnknown* parent) : VWMenu_EventSink(parent) { ++gSinksAlive; }
  void DoInterface() override { ++gSinkRuns; }

 protected:
  ~ProbeSink() override { --gSinksAlive; }
};

SMenuDef gProbeMenuDef = {
    VWFC::PluginSupport::EMenuEnableFlags::None,
    VWFC::PluginSupport::EMenuEnableFlags::None,
    {"ProbeCommand", "Title"},
    {"ProbeCommand", "Category"},
    {"ProbeCommand", "HelpText"},
    26,
    1,
    2,
    "help-7",
};

// A menu command whose identifier begins with `kId`.
template <Uint32 kId>
class ProbeCommandOf final : public VWFC::PluginSupport::VWExtensionMenu {
 public:
  explicit ProbeCommandOf(VectorWorks::CallBackPtr cbp)
      : VWExtensionMenu(cbp, gProbeMenuDef, nullptr, 0) {}
  static const VWIID& _GetIID() {
    static constexpr VWIID kIID{kId, 0x2222, 0x3333, 4, 4, 4, 4, 4, 4, 4, 4};
    return kIID;
  }
  const TXString& GetUniversalName() override {
    name_ = "ProbeCommand";
    return name_;
  }
  Sint32 GetVersion() override { return 1; }

 protected:
  VWFC::PluginSupport::VWMenu_EventSink* CreateMenuEventSink(IVWUnknown* parent) override {
    return new ProbeSink(parent);
  }

 private:
  TXString name_;
};

using ProbeCommand = ProbeCommandOf<0x11111111>;
using SecondCommand = ProbeCommandOf<0x55555555>;

constexpr VWIID kOtherIID{0x99999999, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { sdk_.InstallInProcess(); }
  Sint32 Run(Sint32 action, const VWIID& iid, IVWUnknown** out, Sint32 reply = 0) {
    VWFC::PluginSupport::REGISTER_Extension<ProbeCommand>(GROUPID_ExtensionMenu, action, &info_,
                                                          iid, out, sdk_.CallBack(), reply);
    return reply;
  }
  // What a module's plugin_module_main does: start the component layer, then
  // let each extension answer in turn.
  Sint32 Request(Sint32 action, const VWIID& iid, IVWUnknown** out) {
    GS_InitializeVCOM(sdk_.CallBack());
    Sint32 reply = 0;
    VWFC::PluginSupport::REGISTER_Extension<ProbeCommand>(GROUPID_ExtensionMenu, action, &info_,
                                                          iid, out, sdk_.CallBack(), reply);
    VWFC::PluginSupport::REGISTER_Extension<SecondCommand>(GROUPID_ExtensionMenu, action, &info_,
                                                           iid, out, sdk_.CallBack(), reply);
    return reply;
  }
  SimHost::SimSDK sdk_;
  int info_ = 0;
};

TEST_F(RegistrationTest, EachActionGetsItsAnswer) {
  IVWUnknown* out = nullptr;
  EXPECT_EQ(Run(VectorWorks::kActionRegister, VWIID(), &out), 0);
  ASSERT_EQ(sdk_.Components().Registrations().size(), 1u);
  EXPECT_TRUE(sdk_.Components().Registrations()[0].iid == ProbeCommand::_GetIID());
  EXPECT_TRUE(sdk_.Components().Registrations()[0].group == GROUPID_ExtensionMenu);
  EXPECT_EQ(sdk_.Components().Registrations()[0].module_info, &info_);

  // Create: another identifier with nothing made yet is not handled.
  EXPECT_EQ(Run(VectorWorks::kActionCreate, kOtherIID, &out), 12);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Run(VectorWorks::kActionCreate, ProbeCommand::_GetIID(), &out, 12), 0);
  ASSERT_NE(out, nullptr);
  // A later extension of another identifier leaves a made object alone.
  EXPECT_EQ(Run(VectorWorks::kActionCreate, kOtherIID, &out), 0);

  // Destroy: only the matching extension deletes and clears.
  IVWUnknown* made = out;
  EXPECT_EQ(Run(VectorWorks::kActionDestroy, kOtherIID, &out), 12);
  EXPECT_EQ(out, made);
  EXPECT_EQ(Run(VectorWorks::kActionDestroy, ProbeCommand::_GetIID(), &out, 12), 0);
  EXPECT_EQ(out, nullptr);

  // Any other action, and a missing out interface, are left alone or refused.
  EXPECT_EQ(Run(7, ProbeCommand::_GetIID(), &out), 0);
  EXPECT_EQ(Run(VectorWorks::kActionCreate, ProbeCommand::_GetIID(), nullptr), 12);
}

TEST_F(RegistrationTest, CreateAnswersTheSameWhateverTheOutSlotHeld) {
  int unrelated = 0;
  IVWUnknown* const stale = reinterpret_cast<IVWUnknown*>(&unrelated);  // never dereferenced
  for (IVWUnknown* held : {static_cast<IVWUnknown*>(nullptr), stale}) {
    SCOPED_TRACE(held ? "stale slot" : "empty slot");
    for (const VWIID* iid : {&ProbeCommand::_GetIID(), &SecondCommand::_GetIID()}) {
      IVWUnknown* out = held;
      EXPECT_EQ(Request(VectorWorks::kActionCreate, *iid, &out), 0);
      ASSERT_NE(out, nullptr);
      EXPECT_NE(out, stale);
      EXPECT_EQ(Request(VectorWorks::kActionDestroy, *iid, &out), 0);
      EXPECT_EQ(out, nullptr);
    }
    IVWUnknown* out = held;
    EXPECT_EQ(Request(VectorWorks::kActionCreate, kOtherIID, &out), 12);
    EXPECT_EQ(out, nullptr);
  }
}

// The host may pass the same out slot again while it still holds what the
// previous request created: a request for an identifier that no extension
// bears must not hand that interface back as its answer.
TEST_F(RegistrationTest, AnUnknownIdentifierNeverGetsThePreviousRequestsInterface) {
  IVWUnknown* out = nullptr;
  ASSERT_EQ(Request(VectorWorks::kActionCreate, ProbeCommand::_GetIID(), &out), 0);
  IVWUnknown* const made = out;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Request(VectorWorks::kActionCreate, kOtherIID, &out), 12);
  EXPECT_EQ(out, nullptr);
  out = made;
  EXPECT_EQ(Request(VectorWorks::kActionDestroy, ProbeCommand::_GetIID(), &out), 0);
}

TEST_F(RegistrationTest, CommandKeepsOneNamedSinkAndReadsItsTexts) {
  sdk_.Resources().SetString("Probe-Module", "ProbeCommand", "Title", "Probe title");
  sdk_.Resources().SetString("Probe-Module", "ProbeCommand", "HelpText", "Probe help");
  gSinksAlive = 0;
  gSinkRuns = 0;
  auto* command = new ProbeCommand(sdk_.CallBack());
  EXPECT_EQ(command->GetTitle().GetStdString(), "Probe title");
  EXPECT_EQ(command->GetHelpText().GetStdString(), "Probe help");
  EXPECT_EQ(command->GetCategory().GetStdString(), "");  // not in the file
  Sint32 created = 0, modified = 0, retired = 0;
  command->GetVersionInfo(created, modified, retired);
  EXPECT_EQ((std::array<Sint32, 3>{created, modified, retired}), (std::array<Sint32, 3>{26, 1, 2}));
  EXPECT_EQ(command->GetOverrideHelpID().GetStdString(), "help-7");

  auto* sink = static_cast<VectorWorks::Extension::IMenuEventSink*>(
      command->QueryEventSink(VectorWorks::Extension::IID_MenuEventSink));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(static_cast<ProbeSink*>(sink)->GetUniversalName().GetStdString(), "ProbeCommand");
  EXPECT_EQ(static_cast<ProbeSink*>(sink)->GetParent(), command);
  sink->Execute();
  sink->Release();
  EXPECT_EQ(gSinkRuns, 1);
  EXPECT_EQ(gSinksAlive, 1);  // kept by the command
  auto* again = command->QueryEventSink(VectorWorks::Extension::IID_MenuEventSink);
  EXPECT_EQ(again, static_cast<VectorWorks::Extension::IEventSink*>(sink));
  again->Release();
  EXPECT_EQ(command->QueryEventSink(kOtherIID), nullptr);

  delete command;
  EXPECT_EQ(gSinksAlive, 0);

  // Without a host, texts are empty.
  gSDK = nullptr;
  ProbeCommand orphan(nullptr);
  EXPECT_EQ(orphan.GetTitle().GetStdString(), "");
}

}  // namespace
