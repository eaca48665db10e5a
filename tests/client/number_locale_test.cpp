// Numbers in request bodies are plain decimal digits whatever the process's
// global C++ locale: a host that installs a locale with digit grouping must
// not turn 12345 into "12.345" (which is not JSON).

#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "SyncApplyAcknowledgements.h"
#include "SyncV2Messages.h"

namespace LXSync {
namespace {

using std::string;

// Groups digits in threes with a dot, as many European locales do.
class DotGroupingPunct : public std::numpunct<char> {
 protected:
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class GroupingGlobalLocaleTest : public ::testing::Test {
 protected:
  // std::locale takes ownership of the facet (reference-counted by the
  // standard library).
  GroupingGlobalLocaleTest()
      : previous_(std::locale::global(std::locale(std::locale::classic(), new DotGroupingPunct))) {}
  ~GroupingGlobalLocaleTest() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(GroupingGlobalLocaleTest, BodiesWriteUngroupedNumbers) {
  SyncBinding binding;
  const string wait = WriteV2WaitApplyBody(binding, "", "r", "apply_wait", 12345);
  EXPECT_EQ(wait.substr(wait.rfind(',')), ",\"timeout_seconds\":12345}");

  V2ApplyInstruction instruction;
  instruction.instruction_id = "i1";
  instruction.vectorworks_uid = "u1";
  instruction.fixture_id = -1234567;
  const string payload =
      BuildV2AckPayloadWithId(binding, "", "r", "apply_ack", {instruction}, {}, "1:0");
  EXPECT_NE(payload.find("\"fixture_id\":-1234567,"), string::npos) << payload;
}

}  // namespace
}  // namespace LXSync
