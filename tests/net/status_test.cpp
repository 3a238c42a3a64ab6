// TCP.Status on client connections and on sessions that do not listen,
// through our host in both builds. (A listening session's records and
// counters are tested with the server.)
#include <gtest/gtest.h>

#include "platform/threads.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_fixture.h"

namespace {

using host::Arg;
using nettest::kLoopbackIpNumber;
using nettest::NetTest;

class StatusCommand : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    host_.DefineNumber("st", 0);
    host_.DefineText("sentence", "old");
    host_.DefineNumber("conn", 0);
    host_.DefineNumber("localPort", 0);
  }
  int Status(const Arg& id, bool withSentence = true) {
    std::vector<Arg> args = {id, Arg::Ref("st")};
    if (withSentence) args.push_back(Arg::Ref("sentence"));
    return Call("TCP.Status", args);
  }
};

TEST_P(StatusCommand, ClientConnectionGoesFromActiveToDataWaitingWhenBytesArrive) {
  const testsupport::LoopbackListener listener;
  ASSERT_TRUE(listener.listening);
  ASSERT_EQ(NewSession("s"), 0);
  ASSERT_EQ(Call("TCP.OpenClient", {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("localPort"),
                                    Arg::Num(kLoopbackIpNumber), Arg::Num(listener.port)}),
            0);
  plat::SocketHandle peer = listener.Accept();
  ASSERT_NE(peer, plat::kInvalidSocket);

  ASSERT_EQ(Status(Arg::Ref("conn")), 0);
  EXPECT_EQ(host_.Number("st"), 4);
  EXPECT_EQ(host_.Text("sentence"), "'Active' - this connection is ready to send and receive data.");

  ASSERT_EQ(plat::SendSocket(peer, "hello", 5, 0), 5);
  // The bytes reach the client's socket in their own time: asked until
  // they have, bounded.
  for (int i = 0; i < 2000 && host_.Number("st") != 6; ++i) {
    ASSERT_EQ(Status(Arg::Ref("conn")), 0);
    if (host_.Number("st") != 6) plat::SleepMilliseconds(1);
  }
  EXPECT_EQ(host_.Number("st"), 6);
  EXPECT_EQ(host_.Text("sentence"), "'Recieving' - incoming data on connection.");
  ASSERT_EQ(Status(Arg::Ref("conn"), false), 0);
  EXPECT_EQ(host_.Number("st"), 6) << "the connection stays DataWaiting";

  plat::CloseSocket(peer);
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
}

TEST_P(StatusCommand, SessionThatDoesNotListen) {
  ASSERT_EQ(NewSession("s"), 0);
  host_.SetNumber("st", 0);
  ASSERT_EQ(Status(Arg::Ref("s")), 0);
  EXPECT_EQ(host_.Number("st"), 0) << "nothing is written into the status field";
  EXPECT_EQ(host_.Text("sentence"), "'Closed' - no connection.");
  host_.SetNumber("st", -2);
  host_.SetText("sentence", "old");
  ASSERT_EQ(Status(Arg::Ref("s")), 0);
  EXPECT_EQ(host_.Number("st"), -2);
  EXPECT_EQ(host_.Text("sentence"), "'Closed' - no connection.");
  // A client session has no records to select.
  for (double selector : {1.0, -3.0}) {
    host_.SetNumber("st", selector);
    EXPECT_EQ(Status(Arg::Ref("s")), 3) << selector;
  }
}

TEST_P(StatusCommand, Refusals) {
  EXPECT_EQ(Call("TCP.Status", {Arg::Num(0)}), 3);
  EXPECT_EQ(Status(Arg::Num(0)), 8);
  EXPECT_EQ(Status(Arg::Num(12345)), 8);
}

TEST_P(StatusCommand, NeedsTheEventHandler) {
  host_.DetachHandler();
  EXPECT_EQ(Status(Arg::Num(0)), 7);
  host_.AttachHandler();
}

INSTANTIATE_BOTH_BUILDS(StatusCommand);

}  // namespace
