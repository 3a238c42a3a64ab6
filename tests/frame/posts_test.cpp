// The posts of "DATA IS WAITING" and "MEMORY CLEANUP", raced against the
// passes and clean-ups that take them in: no wake-up is lost, the host's
// queue holds at most one of each, and every handed-over buffer is freed.
#include <gtest/gtest.h>

#include "tests/support/library_fixture.h"

namespace {

using host::Arg;
using testsupport::LibraryPath;

class Posts : public testsupport::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.LoadCommands(LibraryPath("SockwellProbe", build()))) << host_.error(); }
};

TEST_P(Posts, RacedAgainstPassesNoWakeUpIsLostAndTheQueueStaysAtOneOfEach) {
  host_.DefineNumber("lost");
  host_.DefineNumber("mostQueued");
  host_.DefineText("left");
  host_.Call("Probe.PostRace",
             {Arg::Num(4), Arg::Num(1000), Arg::Ref("lost"), Arg::Ref("mostQueued"), Arg::Ref("left")});
  EXPECT_EQ(host_.Number("lost"), 0) << "rounds whose record no pass served";
  EXPECT_LE(host_.Number("mostQueued"), 2) << "one \"DATA IS WAITING\" and one \"MEMORY CLEANUP\" at most";
  EXPECT_GE(host_.Number("mostQueued"), 1);
  EXPECT_EQ(host_.Text("left"), "0,0,0") << "hand-overs queued, a post pending, blocks not freed";
}

INSTANTIATE_BOTH_BUILDS(Posts);

}  // namespace
