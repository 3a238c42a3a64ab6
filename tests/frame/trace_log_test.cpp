// The trace log: created only while logging is on, one line a write,
// bounded texts, roll-over.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/library_fixture.h"

namespace {

using host::Arg;
using testsupport::LibraryPath;

// Descriptors of this process open on the trace log (in the current
// directory, the test's own).
int OpenLogDescriptors() { return testsupport::OpenHandlesOnFile("SockwellLog.txt"); }

class TraceLog : public testsupport::LibraryTest {};

TEST_P(TraceLog, SwitchOpensOneLogAndNothingIsCreatedWhileOff) {
  LoadBoth();
  host_.DefineText("v");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("v")}), 0);
    EXPECT_EQ(Call("TCP.Version", {Arg::Ref("v")}), 0);
  }
  EXPECT_FALSE(directory_.Exists("SockwellLog.txt"));

  EXPECT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("v")}), 0);
  EXPECT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("v")}), 0);
  EXPECT_TRUE(directory_.Exists("SockwellLog.txt"));
  EXPECT_EQ(OpenLogDescriptors(), 1);

  EXPECT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("v")}), 0);
  EXPECT_EQ(OpenLogDescriptors(), 0);
  host_.UnloadCommands();
  host_.UnloadHandler();
  EXPECT_EQ(OpenLogDescriptors(), 0);
}

class TraceLines : public testsupport::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.LoadCommands(LibraryPath("SockwellProbe", build()))) << host_.error(); }
  void Trace(const std::string& text, int number, bool blank) {
    host_.Call("Probe.Trace", {Arg::Text(text), Arg::Num(number), Arg::Num(blank)});
  }
  void Log(int action) { host_.Call("Probe.Log", {Arg::Num(action)}); }
};

TEST_P(TraceLines, LinesAreTextNumberAndNewlineUpTo380Bytes) {
  Trace("before the log is open: ", 1, false);
  EXPECT_FALSE(directory_.Exists("SockwellLog.txt"));
  Log(1);
  Trace("STEP 2: RecvDataThread on connection number: ", 7, false);
  Trace("STEP 5: Closing socket in SendDataThread on connection number: ", 12, true);
  Trace(std::string(381, 'x'), 3, false);
  Trace(std::string(380, 'y'), -4, false);
  Log(0);
  EXPECT_EQ(directory_.Read("SockwellLog.txt"),
            "STEP 2: RecvDataThread on connection number: 7\n"
            "STEP 5: Closing socket in SendDataThread on connection number: 12\n\n" +
                std::string(380, 'y') + "-4\n");
}

TEST_P(TraceLines, RollOverEmptiesTheFileAndStartsWithTheMarker) {
  Log(1);
  Trace("old line ", 1, false);
  Log(2);
  Trace("new line ", 2, false);
  Log(0);
  EXPECT_EQ(directory_.Read("SockwellLog.txt"), "\n  -- Log rolled over here --  \nnew line 2\n");
}

TEST_P(TraceLines, LinesFromManyThreadsLandWholeWhileTheLogIsReopened) {
  host_.Call("Probe.TraceStorm", {Arg::Num(4), Arg::Num(2000)});
  std::string log = directory_.Read("SockwellLog.txt");
  const std::string marker = "\n  -- Log rolled over here --  \n";
  for (size_t at; (at = log.find(marker)) != std::string::npos;) log.erase(at, marker.size());
  size_t start = 0, lines = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = log.substr(start, end - start);
    ASSERT_EQ(line.rfind("STEP 2: storm line on connection number: ", 0), 0u) << line;
    ASSERT_EQ(line.size(), std::string("STEP 2: storm line on connection number: ").size() + 1) << line;
    start = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 0u);
}

INSTANTIATE_BOTH_BUILDS(TraceLog);
INSTANTIATE_BOTH_BUILDS(TraceLines);

}  // namespace
