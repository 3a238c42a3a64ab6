// TCP.NewSession, TCP.DisposeSession, TCP.Close and TCP.SetTimeout through
// our host, in both builds.
#include <gtest/gtest.h>

#include "tests/support/net_fixture.h"

namespace {

using host::Arg;
using nettest::NetTest;

class SessionCommands : public NetTest {};

TEST_P(SessionCommands, NewSessionWithoutParametersReturns3) { EXPECT_EQ(Call("TCP.NewSession"), 3); }

TEST_P(SessionCommands, OnlyTheIdFieldMakesAPlainTcpSession) {
  host_.DefineNumber("s", 0);
  sessions_.push_back("s");
  ASSERT_EQ(Call("TCP.NewSession", {Arg::Ref("s")}), 0);
  EXPECT_NE(host_.Number("s"), 0);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.inUse, 1);
  EXPECT_NE(v.socket, 0);
  EXPECT_FALSE(v.hasContext);
  EXPECT_EQ(v.tlsEnabled, 0);
  EXPECT_EQ(v.openTimeout, 120);
  EXPECT_EQ(plat::LiveSocketCount(), sockets_ + 1);
}

// Flags 4 to 7: server?, secure?, netService?, UDPServer?.
TEST_P(SessionCommands, SessionKinds) {
  struct Kind {
    const char* label;
    std::vector<double> flags;
    bool context;
    bool udp;
  };
  const Kind kinds[] = {
      {"plain", {0, 0}, false, false},
      {"secure client", {0, 1}, true, false},
      {"secure server", {1, 1}, true, false},
      {"UDP server", {1, 0, 0, 1}, false, true},
      {"secure UDP server gets no TLS", {1, 1, 0, 1}, false, true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    const std::string field = std::string("s") + std::to_string(&kind - kinds);
    ASSERT_EQ(NewSession(field, kind.flags), 0);
    blockview::SessionView v = View(field);
    EXPECT_EQ(v.hasContext, kind.context);
    EXPECT_EQ(v.tlsEnabled, kind.context ? 1 : 0);
    EXPECT_EQ(v.tlsReady + v.certificateLoaded + v.keyLoaded, 0);
    EXPECT_EQ(v.isUdpServer, kind.udp ? 1 : 0);
    EXPECT_NE(v.socket, 0);
  }
}

TEST_P(SessionCommands, TheThirtyThirdSessionFailsAndLeavesTheField) {
  for (int i = 0; i < 32; ++i) ASSERT_EQ(NewSession("s" + std::to_string(i)), 0) << i;
  host_.DefineNumber("extra", 4242);
  const int64_t sockets = plat::LiveSocketCount();
  EXPECT_EQ(Call("TCP.NewSession", {Arg::Ref("extra")}), 2);
  EXPECT_EQ(host_.Number("extra"), 4242) << "the field keeps its value";
  EXPECT_EQ(plat::LiveSocketCount(), sockets);
}

TEST_P(SessionCommands, AReusedSlotGivesTheSameIdAndStartsClean) {
  ASSERT_EQ(NewSession("s"), 0);
  const double id = host_.Number("s");
  blockview::Of(unicode()).Dirty(Block(), blockview::SlotOf(id));
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("s")}), 0);
  EXPECT_EQ(host_.Number("s"), 0) << "dispose clears the field";
  ASSERT_EQ(NewSession("s"), 0);
  EXPECT_EQ(host_.Number("s"), id);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.dispatchCount, 0);
  EXPECT_EQ(v.readyForDispatch, 1);
  EXPECT_EQ(v.handlersBlocked, 0);
}

TEST_P(SessionCommands, ASlotFreedByCloseGivesBackItsSocketAndContextWhenTakenAgain) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  const int64_t withOne = plat::LiveSocketCount();
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  EXPECT_EQ(View("s").inUse, 0);
  ASSERT_EQ(NewSession("t"), 0);
  EXPECT_EQ(host_.Number("t"), host_.Number("s")) << "the closed slot is taken again";
  EXPECT_EQ(plat::LiveSocketCount(), withOne) << "the old socket was closed, not lost";
  EXPECT_FALSE(View("t").hasContext) << "the old context went with it";
}

TEST_P(SessionCommands, SetTimeoutValues) {
  ASSERT_EQ(NewSession("s"), 0);
  struct Case {
    const char* operation;
    double seconds;
    int32_t open, read, write;
  };
  const Case cases[] = {
      {"READ", 1, 120, 2, 120},       {"READ", -7, 120, 2, 120}, {"READ", 0, 120, 0, 120}, {"read", 30, 120, 0, 120},
      {"WRITE", 70000, 120, 0, 4464}, {"OPEN", 5, 5, 0, 4464},   {"Xtra", 9, 5, 0, 4464},  {"O", 300, 300, 0, 4464},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.seconds));
    EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text(c.operation), Arg::Num(c.seconds)}), 0);
    blockview::SessionView v = View("s");
    EXPECT_EQ(v.openTimeout, c.open);
    EXPECT_EQ(v.readTimeout, c.read);
    EXPECT_EQ(v.writeTimeout, c.write);
  }
}

TEST_P(SessionCommands, SetTimeoutRefusals) {
  ASSERT_EQ(NewSession("s"), 0);
  EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("READ")}), 3);
  EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text(""), Arg::Num(5)}), 3);
  EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Num(0), Arg::Text("READ"), Arg::Num(5)}), 8);
  EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Num(12345), Arg::Text("READ"), Arg::Num(5)}), 8);
  EXPECT_EQ(View("s").readTimeout, 120);
}

TEST_P(SessionCommands, CloseOfNothingAndOfRecordsOfNeitherKind) {
  EXPECT_EQ(Call("TCP.Close", {Arg::Num(0)}), 0);
  EXPECT_EQ(Call("TCP.Close", {Arg::Num(-1)}), 0);
  for (double madeUp : {1.0, 12345.0, 201326592.0 + 100, 4294967295.0})
    EXPECT_EQ(Call("TCP.Close", {Arg::Num(madeUp)}), 8);
}

TEST_P(SessionCommands, CloseOfASessionFreesTheSlotAndLeavesTheField) {
  ASSERT_EQ(NewSession("s"), 0);
  const double id = host_.Number("s");
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  EXPECT_EQ(host_.Number("s"), id);
  EXPECT_EQ(View("s").inUse, 0);
}

TEST_P(SessionCommands, DisposeOfNothingAndOfWrongIds) {
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Num(0)}), 0);
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Num(12345)}), 8);
}

TEST_P(SessionCommands, DisposingTheHighestSessionLowersTheScanLimit) {
  ASSERT_EQ(NewSession("a"), 0);
  ASSERT_EQ(NewSession("b"), 0);
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("b")}), 0);
  // The next session takes the freed slot again: the same id as before.
  ASSERT_EQ(NewSession("c"), 0);
  EXPECT_EQ(blockview::SlotOf(host_.Number("c")), blockview::SlotOf(host_.Number("a")) + 1);
}

INSTANTIATE_BOTH_BUILDS(SessionCommands);

// Without the event handler the session commands are refused.
class SessionCommandsAlone : public testsupport::LibraryTest {};

TEST_P(SessionCommandsAlone, NeedTheEventHandler) {
  LoadCommands();
  host_.DefineNumber("s", 5);
  EXPECT_EQ(Call("TCP.NewSession", {Arg::Ref("s")}), 7);
  EXPECT_EQ(host_.Number("s"), 5);
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("s")}), 7);
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 7);
}

INSTANTIATE_BOTH_BUILDS(SessionCommandsAlone);

}  // namespace
