// AboutSockwell, TCP.Version and TCP.Idle.
#include <gtest/gtest.h>

#include "tests/support/library_fixture.h"

namespace {

using host::Arg;

class About : public testsupport::LibraryTest {
 protected:
  void SetUp() override { LoadBoth(); }
};

TEST_P(About, BoxShowsVersionsAndTheLoggingSwitch) {
  struct Case {
    double verbose;
    const char* ending;
    bool logOpen;  // the trace log exists afterwards
  } cases[] = {{1, "Logging is on.", true}, {2, "Logging is off.", false}, {0, "Logging is off.", false}};
  for (const Case& c : cases) {
    host_.ClearMessageBoxes();
    EXPECT_EQ(Call("AboutSockwell", {Arg::Num(c.verbose)}), 0);
    ASSERT_EQ(host_.messageBoxes().size(), 1u);
    const host::MessageBoxRecord box = host_.messageBoxes()[0];
    EXPECT_EQ(box.Utf8Caption(), "About Sockwell");
    EXPECT_EQ(box.Utf8Text(), std::string("Sockwell v3.0.10 for Windows NT requires WinSock v1.1 or greater.\n"
                                          "Compatible with Windows NT versions 3.51 and 4.0.\n") +
                                  c.ending);
    if (c.logOpen) {
      EXPECT_TRUE(directory_.Exists("SockwellLog.txt"));
    }
  }
}

TEST_P(About, ParametersReceiveTheVersionsAndNoBoxIsShown) {
  host_.DefineText("ws");
  host_.DefineText("ver");
  host_.DefineNumber("state", 9);
  EXPECT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("ws"), Arg::Ref("ver"), Arg::Ref("state")}), 0);
  EXPECT_TRUE(host_.messageBoxes().empty());
  EXPECT_EQ(host_.Text("ws"), "1.1");
  EXPECT_EQ(host_.Text("ver"), "3.0.10");
  EXPECT_EQ(host_.Number("state"), 0);
  EXPECT_FALSE(directory_.Exists("SockwellLog.txt"));

  EXPECT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("ws"), Arg::Ref("ver"), Arg::Ref("state")}), 0);
  EXPECT_EQ(host_.Number("state"), 1);
  EXPECT_TRUE(directory_.Exists("SockwellLog.txt"));
}

TEST_P(About, VersionAndIdle) {
  host_.DefineText("v", "old");
  host_.DefineText("ext", "old");
  EXPECT_EQ(Call("TCP.Version"), 3);
  EXPECT_EQ(host_.Text("v"), "old");
  EXPECT_EQ(Call("TCP.Version", {Arg::Ref("v")}), 0);
  EXPECT_EQ(host_.Text("v"), "WinSock version: 1.1");
  EXPECT_EQ(host_.Text("ext"), "old");
  EXPECT_EQ(Call("TCP.Version", {Arg::Ref("v"), Arg::Ref("ext")}), 0);
  EXPECT_EQ(host_.Text("ext"), "3.0.10");

  EXPECT_EQ(Call("TCP.Idle"), 0);
  EXPECT_EQ(Call("TCP.Idle", {Arg::Num(12345), Arg::Text("anything")}), 0);
}

INSTANTIATE_BOTH_BUILDS(About);

}  // namespace
