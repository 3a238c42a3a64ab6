// Failure injection on a server session, through our host in both builds:
// TCP.OpenServer when its socket, bind, listen or thread start fails, a
// listener that ends by itself on a fatal accept error while a request is
// being served, TCP.Status when its check of a connection fails, and the
// command library's threads at its unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/threads.h"
#include "tests/net/server_fixture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/loopback_listener.h"

namespace {

using host::Arg;
using nettest::Client;
using nettest::FreePort;
using nettest::kLoopback;
using nettest::kLoopbackIpNumber;
using nettest::LoopbackClient;
using nettest::ProcessThreads;
using namespace std::chrono_literals;

constexpr uint32_t kBoundMs = 30000;

class ServerFailure : public nettest::ServerTest {
 protected:
  void TearDown() override {
    plat::faults::ResetFaults();
    NetTest::TearDown();
  }
  void Handlers(const std::string& session, const blockview::Modes& modes = {}) {
    blockview::Of(unicode()).StandInHandlers(Block(), Slot(session), modes);
  }
  int OpenServer(const std::string& session, int records, uint16_t port) {
    return Call("TCP.OpenServer", {Arg::Ref(session), Arg::Num(records), Arg::Num(port)});
  }
  // A request on `port` reaches record 0 of the session, which is then
  // given back.
  void ServesOn(const std::string& session, uint16_t port) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    client.Send("GET /served\r");
    ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt(session, 0).state == 6; }, 30s));
    EXPECT_EQ(RecordAt(session, 0).data, "GET /served\r");
    CloseRecord(session, 0);
  }
};

// Each failure of TCP.OpenServer in turn on one session, on one port: the
// return value, the box, no listener left, and the next call starting
// afresh (the same port binds again, so nothing of a failed call holds it).
// A TCP session and a UDP server session (which does not listen).
TEST_P(ServerFailure, OpenServerFailuresLeaveNothingAndTheSessionOpensAgain) {
  LoggingOn();
  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    const std::string session = udp ? "u" : "t";
    ASSERT_EQ(NewSession(session, {1, 0, 0, udp ? 1.0 : 0.0}), 0);
    Handlers(session);
    const uint16_t port = FreePort(udp ? plat::SocketType::Datagram : plat::SocketType::Stream);
    std::vector<Arg> args = {Arg::Ref(session), Arg::Num(udp ? 1 : 2), Arg::Num(port)};
    if (udp) args.push_back(Arg::Num(kLoopbackIpNumber));
    const int64_t sockets = plat::LiveSocketCount();  // with the session's own
    const int32_t listeners = CountersOf(session).networkThreadCount;
    struct Case {
      const char* label;
      void (*arm)();
      std::vector<std::string> boxes;
      int32_t errorField;   // what the error field holds after the call
      int64_t socketsLeft;  // relative to `sockets`
    };
    std::vector<Case> cases = {
        // The session's socket is closed with the records: the next call
        // opens a new one, and its own first socket call is that open.
        {"thread start", [] { plat::faults::FailNthThreadStart(1); }, {"Create NetConnection Thread Failed"}, 0, -1},
        {"socket", [] { plat::faults::FailNthSocketCall(1, 10055); }, {}, 0, -1},
        {"bind",
         [] { plat::faults::FailNthSocketCall(2, 10055); },
         {"Bind failed! Not enough buffers available, too many connections."},
         10055,
         0},
    };
    // Bound now, the socket is closed, so the next call binds a fresh one.
    if (!udp)
      cases.push_back({"listen",
                       [] { plat::faults::FailNthSocketCall(2, 10055); },
                       {"Socket listen failed in TCP.OpenServer."},
                       0,
                       -1});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      host_.ClearMessageBoxes();
      host_.SetNumber("err", 0);
      c.arm();
      EXPECT_EQ(Call("TCP.OpenServer", args), 6);
      plat::faults::ResetFaults();
      EXPECT_EQ(Boxes(), c.boxes);
      EXPECT_EQ(host_.Number("err"), c.errorField);
      const blockview::Counters counters = CountersOf(session);
      EXPECT_EQ(counters.isListening, 0);
      EXPECT_EQ(counters.listenerRunning, 0);
      EXPECT_EQ(counters.networkThreadCount, listeners);
      EXPECT_EQ(counters.threadCount, 0);
      EXPECT_EQ(plat::LiveSocketCount(), sockets + c.socketsLeft);
    }
    ASSERT_EQ(Call("TCP.OpenServer", args), 0);
    if (!udp) {
      ServesOn(session, port);
      // Its listener makes no socket call while the UDP rows run.
      ASSERT_EQ(Call("TCP.Close", {Arg::Ref(session)}), 0);
      continue;
    }
    plat::SocketHandle sender = plat::OpenSocket(plat::SocketType::Datagram);
    ASSERT_EQ(plat::SendToSocket(sender, "datagram", 8, 0, plat::MakeSocketAddress(kLoopback, port)), 8);
    ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt(session, 0).state == 6; }, 30s));
    EXPECT_EQ(RecordAt(session, 0).data, "datagram");
    CloseRecord(session, 0);
    plat::CloseSocket(sender);
  }
}

// An accepted connection whose receive thread cannot start is closed again
// (nothing counted, the record free), and the server serves the next one.
TEST_P(ServerFailure, ReceiveThreadThatCannotStartClosesItsConnectionAndServingGoesOn) {
  LoggingOn();
  ASSERT_EQ(NewSession("s", {1}), 0);
  Handlers("s");
  const uint16_t port = FreePort();
  ASSERT_EQ(OpenServer("s", 1, port), 0);
  host_.ClearMessageBoxes();
  // The listener is in its accept: the next thread start is the receive
  // thread of the client below.
  plat::faults::FailNthThreadStart(1);
  Client refused(port);
  ASSERT_TRUE(refused.connected());
  refused.Send("GET /refused\r");
  EXPECT_TRUE(refused.ClosedByServer());
  plat::faults::ResetFaults();
  // The record is given back just after the client sees the close.
  ASSERT_TRUE(host_.PumpUntil([&] { return !Boxes().empty() && RecordAt("s", 0).state == 0; }, 30s));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Create Data Thread Failed"}));
  const blockview::Counters counters = CountersOf("s");
  EXPECT_EQ(counters.threadCount, 0);
  EXPECT_EQ(counters.isListening, 1);
  EXPECT_EQ(RecordAt("s", 0).receiving, 0);
  ServesOn("s", port);
}

// A listener that ends by itself on a fatal accept error while the host
// serves one of its requests: it closes its sockets and leaves the records
// in place, so the dispatch in progress never meets freed ones; the host's
// thread frees them later, and the session listens again.
TEST_P(ServerFailure, ListenerThatEndsByItselfLeavesTheServedRecordToTheHost) {
  blockview::Modes modes;
  modes.blocked = false;
  modes.rows = {{"", "OnRequest"}};
  ASSERT_EQ(NewSession("s", {1}), 0);
  Handlers("s", modes);
  const uint16_t port = FreePort();
  ASSERT_EQ(OpenServer("s", 2, port), 0);

  blockview::Counters during;
  blockview::Record dispatched;
  bool ended = false;
  host_.RegisterProcedure("OnRequest", [&] {
    // A second request waits in the other record while this one is
    // served; its receive thread has made its last socket call once the
    // record is DataWaiting.
    Client other(port);
    other.Send("GET /b\r");
    for (uint32_t start = plat::TickCount(); RecordAt("s", 1).state != 6 && plat::TickCount() - start < kBoundMs;)
      plat::SleepMilliseconds(1);
    ASSERT_EQ(RecordAt("s", 1).state, 6);
    // Both records are busy, so the listener makes no socket call; once
    // the other record is given back, its next call is its accept, which
    // fails as when the network is down.
    plat::faults::FailNthSocketCall(1, 10050);
    CloseRecord("s", 1);
    for (uint32_t start = plat::TickCount(); plat::TickCount() - start < kBoundMs;) {
      if (CountersOf("s").listenerRunning == 0) {
        ended = true;
        break;
      }
      plat::SleepMilliseconds(1);
    }
    during = CountersOf("s");
    dispatched = RecordAt("s", 0);
  });
  Client served(port);
  served.Send("GET /a\r");
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.procedureCalls().size() == 1; }, 30s));
  plat::faults::ResetFaults();
  ASSERT_TRUE(ended);
  EXPECT_EQ(during.isListening, 0);
  EXPECT_EQ(during.records, 2) << "the records stay for the host's thread";
  EXPECT_EQ(dispatched.state, 1) << "the served record is still the dispatched one";
  EXPECT_EQ(dispatched.recvCapacity, 32760);
  EXPECT_TRUE(served.ClosedByServer());
  LoopbackClient refused(port);
  EXPECT_FALSE(refused.connected()) << "the listening socket is closed";

  // The host's thread frees the old records as the session opens again,
  // and the request left dispatched on them does not hold up the new ones.
  host_.RegisterProcedure("OnRequest", [] {});
  ASSERT_EQ(OpenServer("s", 2, port), 0);
  EXPECT_EQ(CountersOf("s").dispatchCount, 0);
  Client next(port);
  ASSERT_TRUE(next.connected());
  next.Send("GET /next\r");
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.procedureCalls().size() == 2; }, 30s));
  EXPECT_EQ(RecordAt("s", 0).state, 1);
  CloseRecord("s", 0);
}

// TCP.Close of a listening session returns with its listener and data
// threads ended and its records freed on the host's thread.
TEST_P(ServerFailure, CloseOfAListeningSessionFreesItsRecordsBeforeItReturns) {
  ASSERT_EQ(NewSession("s", {1}), 0);
  Handlers("s");
  const uint16_t port = FreePort();
  ASSERT_EQ(OpenServer("s", 2, port), 0);
  Client waiting(port);
  waiting.Send("GET /open");
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 1; }, 30s));
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  const blockview::Counters counters = CountersOf("s");
  EXPECT_EQ(counters.listenerRunning, 0);
  EXPECT_EQ(counters.threadCount, 0);
  EXPECT_EQ(counters.records, 0);
  EXPECT_EQ(counters.isListening, 0);
  EXPECT_TRUE(waiting.ClosedByServer());
}

// A check of the connection that fails (the bytes-waiting query) changes
// nothing: the call succeeds with the state as it was; the next check that
// works sees the bytes.
TEST_P(ServerFailure, StatusWhoseConnectionCheckFailsKeepsTheState) {
  const testsupport::LoopbackListener listener;
  ASSERT_TRUE(listener.listening);
  host_.DefineNumber("conn", 0);
  host_.DefineNumber("localPort", 0);
  host_.DefineNumber("st", 0);
  host_.DefineText("sentence");
  ASSERT_EQ(NewSession("c"), 0);
  ASSERT_EQ(Call("TCP.OpenClient", {Arg::Ref("c"), Arg::Ref("conn"), Arg::Text("localPort"),
                                    Arg::Num(kLoopbackIpNumber), Arg::Num(listener.port)}),
            0);
  plat::SocketHandle peer = listener.Accept();
  ASSERT_NE(peer, plat::kInvalidSocket);
  ASSERT_EQ(plat::SendSocket(peer, "hello", 5, 0), 5);
  const std::vector<Arg> status = {Arg::Ref("conn"), Arg::Ref("st"), Arg::Ref("sentence")};
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    plat::faults::FailNthSocketCall(1, 10038);
    ASSERT_EQ(Call("TCP.Status", status), 0);
    plat::faults::ResetFaults();
    ASSERT_EQ(host_.Number("st"), 4) << "a failed check moves nothing";
    ASSERT_EQ(host_.Text("sentence"), "'Active' - this connection is ready to send and receive data.");
    ASSERT_EQ(Call("TCP.Status", status), 0);
    seen = host_.Number("st") == 6;
    if (!seen) plat::SleepMilliseconds(1);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(host_.Text("sentence"), "'Recieving' - incoming data on connection.");
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
  plat::CloseSocket(peer);
}

INSTANTIATE_BOTH_BUILDS(ServerFailure);

// The command library leaves while its server has a connection in its
// receive thread and has served others: every thread it started has been
// joined when the unload returns, not only counted out.
class ServerThreadsAtUnload : public nettest::ServerAtUnloadTest {};

TEST_P(ServerThreadsAtUnload, UnloadJoinsEveryThreadItStarted) {
  ASSERT_NO_FATAL_FAILURE(OpenServerToUnload(1));
  auto recordState = [&] { return blockview::Of(unicode()).RecordAt(block_, slot_, 0).state; };
  for (int i = 0; i < 8; ++i) {
    Client client(port_);
    client.Send("GET /" + std::to_string(i) + "\r");
    ASSERT_TRUE(host_.PumpUntil([&] { return recordState() == 6; }, 30s));
    blockview::Of(unicode()).CloseRecord(block_, slot_, 0);
  }
  Client waiting(port_);
  waiting.Send("GET /open");
  ASSERT_TRUE(host_.PumpUntil([&] { return blockview::Of(unicode()).RecordAt(block_, slot_, 0).receiving == 1; }, 30s));
  host_.UnloadCommands();
  EXPECT_EQ(ProcessThreads(), baselineThreads_);
  EXPECT_TRUE(waiting.ClosedByServer());
  waiting.Close();
  EXPECT_EQ(plat::LiveSocketCount(), baselineSockets_);
}

INSTANTIATE_BOTH_BUILDS(ServerThreadsAtUnload);

}  // namespace
