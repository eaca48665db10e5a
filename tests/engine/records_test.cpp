/*
 * Tests the plain records the sync engine passes around. It checks a SyncBinding's defaults and
 * the rule for when it is complete, and that its fixture states are shared between copies until
 * one copy writes. It also covers FixturePayload copy and move, what BuildApplyRowResult carries
 * over from a fixture, and how ApplyFieldResult marks that a value was read.
 */
#include "SyncRecords.h"

#include <gtest/gtest.h>

namespace LXSync {
namespace {

TEST(SyncBindingTest, DefaultIsDisabledIncompleteWithVersion2025) {
  SyncBinding binding;
  EXPECT_EQ(binding.vw_version, "2025");
  EXPECT_FALSE(binding.enabled);
  EXPECT_FALSE(binding.IsComplete());
}

// Two of the three strings are not enough, and clearing any one again makes the binding
// incomplete.
TEST(SyncBindingTest, CompleteNeedsAllThreeConnectionStrings) {
  SyncBinding binding;
  binding.base_url = "http://127.0.0.1:51000";
  binding.show_id = "show-1";
  EXPECT_FALSE(binding.IsComplete());
  binding.api_key = "k";
  EXPECT_TRUE(binding.IsComplete());
  binding.show_id.clear();
  EXPECT_FALSE(binding.IsComplete());
}

// Copies of a binding share their fixture states, yet each behaves as a
// value: a write to one copy never shows in another.
TEST(SyncBindingTest, CopiesShareFixtureStatesButWritesStayInTheirCopy) {
  SyncBinding original;
  original.fixture_states["u1"].synced_at = "1";
  SyncBinding copy = original;
  // Right after the copy both bindings point at one map, so copying a binding with many states
  // costs no per-entry work.
  EXPECT_TRUE(copy.fixture_states.SharesMapWith(original.fixture_states));
  copy.fixture_states["u1"].synced_at = "2";
  copy.fixture_states["u2"] = FixtureState{};
  // The first write detaches the copy, so the original still has one entry with its old "1".
  EXPECT_FALSE(copy.fixture_states.SharesMapWith(original.fixture_states));
  EXPECT_EQ(original.fixture_states.size(), 1u);
  EXPECT_EQ(original.fixture_states.at("u1").synced_at, "1");
  EXPECT_EQ(copy.fixture_states.at("u1").synced_at, "2");
  // A default binding with no states still answers lookups with end() rather than failing.
  SyncBinding empty;
  EXPECT_TRUE(empty.fixture_states.empty());
  EXPECT_EQ(empty.fixture_states.find("u1"), empty.fixture_states.end());
}

TEST(FixturePayloadTest, CopyIsDeepAndMoveEmptiesSource) {
  FixturePayload source;
  source.fields["Channel"] = "12";
  source.values["Purpose"] = "Wash";
  source.field_mapping["channel"] = "Channel";
  source.vectorworks_uid = "U-1";
  FixturePayload copy = source;
  copy.fields["Channel"] = "13";
  copy.vectorworks_uid = "U-2";
  EXPECT_EQ(source.fields.at("Channel"), "12");
  EXPECT_EQ(source.vectorworks_uid, "U-1");
  EXPECT_EQ(copy.values.at("Purpose"), "Wash");

  FixturePayload moved = std::move(source);
  EXPECT_EQ(moved.fields.at("Channel"), "12");
  EXPECT_TRUE(source.fields.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(BuildApplyRowResultTest, CopiesIdentityAndLeavesCreationMembersEmpty) {
  FixturePayload fixture;
  fixture.instruction_id = "i-1";
  fixture.vectorworks_uid = "U-1";
  fixture.symbol_name = "Generic Spot";
  ApplyFieldResult field;
  field.vw_field = "Channel";
  field.status = kFieldStatusApplied;
  // The fixture's symbol_name is not copied into the row; only instruction and device identity,
  // status, message and fields are.
  ApplyRowResult row = BuildApplyRowResult(fixture, kRowStatusApplied, "ok", {field}, "");
  EXPECT_EQ(row.instruction_id, "i-1");
  EXPECT_EQ(row.vectorworks_uid, "U-1");
  EXPECT_EQ(row.status, "applied");
  EXPECT_EQ(row.message, "ok");
  ASSERT_EQ(row.fields.size(), 1u);
  EXPECT_EQ(row.fields[0].vw_field, "Channel");
  EXPECT_TRUE(row.created_vectorworks_uid.empty());
  EXPECT_FALSE(row.creation_verified);
  EXPECT_FALSE(row.visibility_warning);
  EXPECT_TRUE(row.symbol_name.empty());
  EXPECT_TRUE(row.layer_name.empty());
}

TEST(ApplyFieldResultTest, EmptyObservedValueDiffersFromNone) {
  ApplyFieldResult none;
  ApplyFieldResult empty_read;
  empty_read.has_observed_value = true;
  // Both observed values are empty, so only has_observed_value tells a read of empty text apart
  // from no read at all.
  EXPECT_EQ(none.observed_value, empty_read.observed_value);
  EXPECT_NE(none.has_observed_value, empty_read.has_observed_value);
}

}  // namespace
}  // namespace LXSync
