// The acknowledgement counter starts at 0 with the process. Its own program,
// so that no other payload is built before.

#include <gtest/gtest.h>

#include "SyncApplyAcknowledgements.h"

namespace LXSync {
namespace {

TEST(AckSequenceTest, FirstIdOfTheProcessEndsWithZero) {
  const std::string first = NextAcknowledgementId();
  EXPECT_EQ(first.substr(first.find(':')), ":0");
  const std::string second = NextAcknowledgementId();
  EXPECT_EQ(second.substr(second.find(':')), ":1");
}

}  // namespace
}  // namespace LXSync
