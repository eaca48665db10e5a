// The value functions of a worker run: field signature, snapshot hash and the
// apply fixture prepared from a pulled instruction.
#include <gtest/gtest.h>

#include "SyncServiceWorker.h"
#include "SyncSnapshotHash.h"

namespace LXSync {
namespace {

TEST(SnapshotHashTest, ReferenceValues) {
  EXPECT_EQ(SnapshotHash64(""), 11160318154034397263ull);
  EXPECT_EQ(SnapshotHash64("abc"), 4220206313085259313ull);
  EXPECT_EQ(SnapshotHash64("abcd"), 8979402121050354847ull);
  EXPECT_EQ(SnapshotHash64("obj-0001:A=1;B=2;|obj-0002:A=3;B=4;|"), 15126813373516165768ull);
}

// Lengths that follow the published function unchanged (9 to 32 and over 64
// bytes), checked against values computed independently of this code.
TEST(SnapshotHashTest, UnmodifiedLengthsMatchThePublishedFunction) {
  const auto text_of_length = [](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
    return text;
  };
  const struct {
    int length;
    std::uint64_t hash;
  } kCases[] = {
      {12, 16427312961553000125ull}, {20, 10110139169069699367ull},
      {31, 6019665914868491506ull},  {65, 18106967989178361769ull},
      {100, 10105505826304918706ull}, {300, 3570091902482420877ull},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SnapshotHash64(text_of_length(c.length)), c.hash) << "length " << c.length;
  }
}

TEST(SnapshotHashTest, EveryLengthIsStableAndDistinct) {
  // Lengths through every branch (0..3, 4..8, 9..16, 17..32, 33..64, > 64 and
  // several 64-byte blocks) give distinct values that do not depend on
  // anything but the bytes.
  std::string text;
  std::vector<std::uint64_t> seen;
  for (int length = 0; length <= 200; ++length) {
    const std::uint64_t value = SnapshotHash64(text);
    EXPECT_EQ(value, SnapshotHash64(std::string(text)));
    for (std::uint64_t earlier : seen) ASSERT_NE(value, earlier) << "length " << length;
    seen.push_back(value);
    text.push_back(static_cast<char>('a' + length % 26));
  }
}

TEST(BuildSnapshotHashTest, SortsEntriesAndSkipsFixturesWithoutUid) {
  FixturePayload a;
  a.vectorworks_uid = "obj-0001";
  a.fields = {{"B", "2"}, {"A", "1"}};
  FixturePayload b;
  b.vectorworks_uid = "obj-0002";
  b.fields = {{"A", "3"}, {"B", "4"}};
  FixturePayload no_uid;
  no_uid.fields = {{"A", "9"}};
  EXPECT_EQ(BuildSnapshotHash({b, no_uid, a}), "15126813373516165768");
  EXPECT_EQ(BuildSnapshotHash({}), "11160318154034397263");
  EXPECT_EQ(BuildSnapshotHash({no_uid}), "11160318154034397263");
  // Two fixtures with the same UUID both count.
  EXPECT_NE(BuildSnapshotHash({a, a}), BuildSnapshotHash({a}));
}

TEST(BuildFieldSignatureTest, Cases) {
  FixturePayload fixture;
  EXPECT_EQ(BuildFieldSignature(fixture), "");
  fixture.fields = {{"B", "2"}, {"A", "1"}};
  EXPECT_EQ(BuildFieldSignature(fixture), "A=1;B=2;");
  // Byte order, unsigned: a prefix first, upper case before lower case,
  // UTF-8 bytes after ASCII; empty names are left out, empty values kept.
  fixture.fields = {{"ab", "x"}, {"a", ""}, {"B", "1"}, {"\xC3\xA9", "e"}, {"", "skip"}};
  EXPECT_EQ(BuildFieldSignature(fixture), "B=1;a=;ab=x;\xC3\xA9=e;");
  // Values stand in when no fields were read.
  FixturePayload requested;
  requested.values = {{"Channel", "12"}};
  EXPECT_EQ(BuildFieldSignature(requested), "Channel=12;");
  requested.fields = {{"Unit", "3"}};
  EXPECT_EQ(BuildFieldSignature(requested), "Unit=3;");
}

TEST(PrepareApplyInstructionFixtureTest, MapsOnlyKeysWithMappedFieldAndValue) {
  V2ApplyInstruction instruction;
  instruction.instruction_id = "instr-1";
  instruction.vectorworks_uid = "uid-1";
  instruction.field_keys = {"channel", "unit_number", "purpose", "color"};
  instruction.fixture.vectorworks_uid = "uid-1";
  instruction.fixture.values = {{"Channel", "12"}, {"Unit Number", "4"}, {"Color", "R02"}};
  const StringMap mapping = {{"channel", "Channel"}, {"unit_number", "Unit Number"}, {"color", ""}};

  const FixturePayload fixture = PrepareApplyInstructionFixture(instruction, mapping);
  EXPECT_EQ(fixture.instruction_id, "instr-1");
  EXPECT_EQ(fixture.vectorworks_uid, "uid-1");
  EXPECT_EQ(fixture.values, instruction.fixture.values);
  EXPECT_EQ(fixture.field_mapping, (StringMap{{"channel", "Channel"}, {"unit_number", "Unit Number"}}));
  EXPECT_EQ(fixture.key_values, (StringMap{{"channel", "12"}, {"unit_number", "4"}}));

  const FixturePayload unmapped = PrepareApplyInstructionFixture(instruction, {});
  EXPECT_TRUE(unmapped.field_mapping.empty());
  EXPECT_TRUE(unmapped.key_values.empty());
}

}  // namespace
}  // namespace LXSync
