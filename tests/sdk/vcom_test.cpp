// The component layer: identifier layout, both kinds of reference counting,
// the GS_ functions with and without a host, and module start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "IInfoBar.h"
#include "ISDK.h"
#include "PluginModule.h"
#include "SimSDK.h"
#include "VCOM.h"

// The module-side exports this test program stands in for.
extern "C" Sint32 plugin_module_ver() { return 1234; }
// Together with plugin_module_ver above, this export stands in for the module's own; start-up
// reports 1234 to the host, as the last test checks.
extern "C" const char* DefaultPluginVWRIdentifier() { return "Probe-Module"; }

namespace {

using VectorWorks::IVWUnknown;
using VectorWorks::VWIID;

// An empty interface gives both reference-counting templates something to implement.
class IProbe : public IVWUnknown {};

// Counts destructions of reference-counted probes.
int gDestroyed = 0;

// The destructor is protected, so only the final Release can delete it; each destruction is
// counted in gDestroyed.
class SelfFreeingProbe final : public VectorWorks::VCOMImpl<IProbe> {
 protected:
  ~SelfFreeingProbe() override { ++gDestroyed; }
};

// The destructor is public because this test deletes one itself after the host is notified, and
// also builds one on the stack.
class HostOwnedProbe final : public VectorWorks::VCOMImmediateImpl<IProbe> {
 public:
  ~HostOwnedProbe() override { ++gDestroyed; }
};

// Data1 is stored little-endian, so 0x7DB454E7 becomes E7 54 B4 7D and 0xD801 becomes 01 D8, while
// data4 keeps its order; the memcpy shows that the object's memory matches Bytes().
TEST(VCOMTest, IdentifierBytesFollowTheGuidLayout) {
  // {7DB454E7-D801-4F2F-B5DD-C9298A84C6BA}
  constexpr VWIID iid{0x7DB454E7, 0xD801, 0x4F2F, 0xB5, 0xDD, 0xC9, 0x29, 0x8A, 0x84, 0xC6, 0xBA};
  const std::array<Uint8, 16> expected = {0xE7, 0x54, 0xB4, 0x7D, 0x01, 0xD8, 0x2F, 0x4F,
                                          0xB5, 0xDD, 0xC9, 0x29, 0x8A, 0x84, 0xC6, 0xBA};
  EXPECT_EQ(iid.Bytes(), expected);
  std::array<Uint8, 16> in_memory{};
  std::memcpy(in_memory.data(), &iid, sizeof(iid));
  EXPECT_EQ(in_memory, expected);

  VWIID other = iid;
  EXPECT_TRUE(other == iid);
  // Changing only the last data4 byte breaks equality, so the comparison reaches the final byte.
  other.data4[7] = 0;
  EXPECT_FALSE(other == iid);
}

TEST(VCOMTest, SelfFreeingObjectsStartAtZeroAndGoWithTheLastRelease) {
  gDestroyed = 0;
  auto* probe = new SelfFreeingProbe;
  // The count starts at zero, not one, so whoever creates the object must AddRef before handing it
  // out.
  EXPECT_EQ(probe->RefCount(), 0u);
  EXPECT_EQ(probe->AddRef(), 1u);
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(VCOMTest, ObjectsMadeForTheHostAskTheHostToDestroyThem) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  IVWUnknown* notified = nullptr;
  // The handler only records the object, so the probe survives to be checked and deleted below.
  sdk.Components().SetDeleteHandler([&](IVWUnknown* object) { notified = object; });

  gDestroyed = 0;
  auto* probe = new HostOwnedProbe;
  probe->AddRef();
  // Reaching zero sends NotifyDeleteInterface to the host instead of deleting the object.
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(notified, probe);
  EXPECT_EQ(gDestroyed, 0);  // the host destroys it through the module
  delete probe;

  // A release below zero does nothing.
  HostOwnedProbe stack_probe;
  EXPECT_EQ(stack_probe.Release(), 0u);
  // The count is still one, so the release on the stack probe at zero sent no second notification.
  EXPECT_EQ(sdk.Calls().Count("NotifyDeleteInterface"), 1);

  // Without a host to tell, the object frees itself.
  gCBP = nullptr;
  gDestroyed = 0;
  auto* orphan = new HostOwnedProbe;
  orphan->AddRef();
  orphan->Release();
  EXPECT_EQ(gDestroyed, 1);
}

TEST(VCOMTest, QueriesGiveOneReferenceThatTheHolderReleases) {
  SimHost::SimSDK sdk;
  sdk.InstallInProcess();
  {
    VectorWorks::VCOMPtr<VectorWorks::UI::IInfoBar> info_bar;
    EXPECT_EQ(GS_VWQueryInterface(VectorWorks::UI::IID_InfoBar, info_bar.ReceiveUnknown()), 0);
    ASSERT_TRUE(info_bar);
    EXPECT_EQ(sdk.Components().LiveObjects(), 1);
    // Receiving again drops the reference held so far.
    EXPECT_EQ(GS_VWQueryInterface(VectorWorks::UI::IID_InfoBar, info_bar.ReceiveUnknown()), 0);
    EXPECT_EQ(sdk.Components().LiveObjects(), 1);
  }
  EXPECT_EQ(sdk.Components().LiveObjects(), 0);

  // The slot is preset to a non-null value so the test can show that a failed query clears it.
  IVWUnknown* out = reinterpret_cast<IVWUnknown*>(0x1);
  const VWIID unknown{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(GS_VWQueryInterface(unknown, &out), VectorWorks::kVCOMError_NoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(GS_VWQueryInterface(unknown, nullptr), 0);
}

TEST(VCOMTest, WithoutAHostEveryCallFailsQuietly) {
  // With no callback block, each GS_ call fails with NotInitialized or false instead of reaching a
  // host.
  gCBP = nullptr;
  IVWUnknown* out = reinterpret_cast<IVWUnknown*>(0x1);
  EXPECT_EQ(GS_VWQueryInterface(VectorWorks::UI::IID_InfoBar, &out),
            VectorWorks::kVCOMError_NotInitialized);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(GS_VWRegisterInterface(VWIID(), VWIID(), nullptr, true),
            VectorWorks::kVCOMError_NotInitialized);
  EXPECT_FALSE(GS_VWNotifyDeleteInterface(nullptr));
}

TEST(VCOMTest, StartUpHandsTheVersionToTheHostAndTakesItsMainInterface) {
  SimHost::SimSDK sdk;
  EXPECT_TRUE(GS_InitializeVCOM(sdk.CallBack()));
  EXPECT_EQ(gCBP, sdk.CallBack());
  EXPECT_EQ(gSDK, static_cast<VectorWorks::ISDK*>(&sdk));
  EXPECT_EQ(sdk.Components().LastModuleVersion(), 1234);

  // Deinitialising clears both globals set by start-up.
  plugin_module_deinit();
  EXPECT_EQ(gCBP, nullptr);
  EXPECT_EQ(gSDK, nullptr);

  // When the host hands out no SDK interface, start-up fails and gSDK stays null.
  sdk.Components().SetGivesNoSDK(true);
  EXPECT_FALSE(GS_InitializeVCOM(sdk.CallBack()));
  EXPECT_EQ(gSDK, nullptr);
  EXPECT_FALSE(GS_InitializeVCOM(nullptr));
  EXPECT_EQ(gCBP, nullptr);
}

}  // namespace
