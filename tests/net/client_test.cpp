// TCP.OpenClient and TCP.CallerID through our host, in both builds, against
// plain loopback listeners and openssl s_server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fault_injection.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_fixture.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using nettest::kLoopbackIpNumber;
using nettest::NetTest;

constexpr const char* kRefused = "Connect failed! The attempt to connect was forcefully rejected.";
constexpr const char* kTimedOut = "Connect failed! Attempt to connect timed out without establishing a connection.";

// A plain listener on 127.0.0.1 that accepts only when asked.
struct PlainListener : testsupport::LoopbackListener {
  PlainListener() : LoopbackListener(8) { EXPECT_TRUE(listening); }
  // The peer's address of the next connection (accepted and closed).
  plat::SocketAddress AcceptOne() {
    plat::SocketAddress peer;
    plat::SocketHandle accepted = Accept(&peer);
    EXPECT_NE(accepted, plat::kInvalidSocket);
    plat::CloseSocket(accepted);
    return peer;
  }
};

class ClientConnections : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    host_.DefineNumber("conn", 99);
    host_.DefineNumber("localPort", 0);
  }
  void TearDown() override {
    plat::faults::ResetFaults();
    NetTest::TearDown();
  }
  int OpenClient(const std::string& session, double port, std::vector<Arg> extra = {}) {
    std::vector<Arg> args = {Arg::Ref(session), Arg::Ref("conn"), Arg::Text("localPort"), Arg::Num(kLoopbackIpNumber),
                             Arg::Num(port)};
    for (const Arg& arg : extra) args.push_back(arg);
    return Call("TCP.OpenClient", args);
  }
  // A session "s" with its client connection to `listener` in "conn". Its
  // failures are fatal: call it in ASSERT_NO_FATAL_FAILURE.
  void ConnectTo(const PlainListener& listener) {
    ASSERT_EQ(NewSession("s"), 0);
    ASSERT_EQ(OpenClient("s", listener.port), 0);
  }
};

TEST_P(ClientConnections, ParameterRefusals) {
  ASSERT_EQ(NewSession("s"), 0);
  EXPECT_EQ(Call("TCP.OpenClient", {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("localPort"), Arg::Num(1)}), 3);
  EXPECT_EQ(host_.Number("conn"), 99) << "four parameters leave the field alone";
  EXPECT_EQ(
      Call("TCP.OpenClient", {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("noSuchField"), Arg::Num(1), Arg::Num(1)}), 3);
  EXPECT_EQ(host_.Number("conn"), -1);
  host_.SetNumber("conn", 99);
  EXPECT_EQ(Call("TCP.OpenClient", {Arg::Num(0), Arg::Ref("conn"), Arg::Text("localPort"), Arg::Num(1), Arg::Num(1)}),
            8);
  EXPECT_EQ(host_.Number("conn"), -1);
  EXPECT_EQ(
      Call("TCP.OpenClient", {Arg::Num(12345), Arg::Ref("conn"), Arg::Text("localPort"), Arg::Num(1), Arg::Num(1)}), 8);
}

TEST_P(ClientConnections, AListeningSessionIsRefusedWith15) {
  ASSERT_EQ(NewSession("s"), 0);
  blockview::Of(unicode()).MarkListening(Block(), blockview::SlotOf(host_.Number("s")), true);
  PlainListener listener;
  EXPECT_EQ(OpenClient("s", listener.port), 15);
  EXPECT_EQ(host_.Number("conn"), -1);
  blockview::Of(unicode()).MarkListening(Block(), blockview::SlotOf(host_.Number("s")), false);
}

TEST_P(ClientConnections, ARefusedConnectIsRecordedAndShown) {
  ASSERT_EQ(NewSession("s"), 0);
  LoggingOn();
  EXPECT_EQ(OpenClient("s", testsupport::FreeLoopbackPort()), 6);
  EXPECT_EQ(host_.Number("conn"), -1);
  blockview::SessionView v = View("s");
  ASSERT_TRUE(v.first.exists);
  EXPECT_EQ(v.first.errorText, kRefused);
  EXPECT_EQ(v.first.errorCode, 10061);
  EXPECT_EQ(v.first.state, 0);
  EXPECT_EQ(v.first.socket, -1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kRefused});
  EXPECT_EQ(v.connectionCount, 0);
  EXPECT_EQ(v.inUse, 1);
}

TEST_P(ClientConnections, ConnectsAndClosesByConnectionId) {
  PlainListener listener;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(listener));
  EXPECT_NE(host_.Number("conn"), -1);
  EXPECT_EQ(View("s").first.state, 4);
  listener.AcceptOne();
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
  EXPECT_EQ(host_.Number("conn"), 0) << "closing a connection clears the field";
  EXPECT_EQ(View("s").first.socket, -1);
}

// The local-port field's low 16 bits are the port bound.
TEST_P(ClientConnections, BindsTheLocalPortsLow16Bits) {
  ASSERT_EQ(NewSession("s"), 0);
  PlainListener listener;
  const uint16_t local = testsupport::FreeLoopbackPort();
  host_.SetNumber("localPort", 65536 + local);
  ASSERT_EQ(OpenClient("s", listener.port), 0);
  EXPECT_EQ(plat::PortOf(listener.AcceptOne()), local);
}

TEST_P(ClientConnections, ABindThatFailsReturns6) {
  ASSERT_EQ(NewSession("s"), 0);
  PlainListener listener;
  host_.SetNumber("localPort", listener.port);  // taken by the listener
  LoggingOn();
  EXPECT_EQ(OpenClient("s", listener.port), 6);
  EXPECT_EQ(host_.Number("conn"), -1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Bind failed in TCP.OpenClient."});
  EXPECT_EQ(View("s").first.socket, -1);
}

TEST_P(ClientConnections, ASecondOpenClientClosesTheFirstConnection) {
  PlainListener listener;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(listener));
  const double first = host_.Number("conn");
  const int64_t withOne = plat::LiveSocketCount();
  ASSERT_EQ(OpenClient("s", listener.port), 0);
  EXPECT_NE(host_.Number("conn"), first);
  EXPECT_EQ(plat::LiveSocketCount(), withOne) << "the first socket was closed, not lost";
  EXPECT_EQ(Call("TCP.Close", {Arg::Num(first)}), 8) << "the first id no longer names a record";
}

TEST_P(ClientConnections, CallerIdRefusals) {
  PlainListener listener;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(listener));
  host_.DefineNumber("port", 0);
  host_.DefineNumber("ip", 0);
  EXPECT_EQ(Call("TCP.CallerID", {Arg::Ref("conn"), Arg::Ref("port")}), 3);
  EXPECT_EQ(Call("TCP.CallerID", {Arg::Ref("conn"), Arg::Ref("port"), Arg::Ref("ip")}), 15) << "a client connection";
  EXPECT_EQ(Call("TCP.CallerID", {Arg::Num(0), Arg::Ref("port"), Arg::Ref("ip")}), 8);
  EXPECT_EQ(Call("TCP.CallerID", {Arg::Ref("s"), Arg::Ref("port"), Arg::Ref("ip")}), 8) << "a session id";
}

TEST_P(ClientConnections, IdsOfTheWrongKindGive8) {
  PlainListener listener;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(listener));
  host_.DefineNumber("c", host_.Number("conn"));
  EXPECT_EQ(Call("TCP.OpenClient", {Arg::Ref("c"), Arg::Ref("conn"), Arg::Text("localPort"),
                                    Arg::Num(kLoopbackIpNumber), Arg::Num(listener.port)}),
            8);
  EXPECT_EQ(Call("TCP.SetTimeout", {Arg::Ref("c"), Arg::Text("READ"), Arg::Num(5)}), 8);
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("c")}), 8);
  EXPECT_NE(host_.Number("c"), 0) << "a refused dispose leaves the field";
}

TEST_P(ClientConnections, ClosingAConnectionTwiceClosesNothingTheSecondTime) {
  PlainListener listener;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(listener));
  const double id = host_.Number("conn");
  const int64_t withOne = plat::LiveSocketCount();
  EXPECT_EQ(Call("TCP.Close", {Arg::Num(id)}), 0);
  EXPECT_EQ(plat::LiveSocketCount(), withOne - 1);
  EXPECT_EQ(Call("TCP.Close", {Arg::Num(id)}), 8) << "the id of an ended connection names nothing";
  EXPECT_EQ(plat::LiveSocketCount(), withOne - 1);
  EXPECT_EQ(View("s").first.state, 0);
}

// A listening session's close closes its listener socket and frees the
// slot (the listener thread, when there is one, closes the rest).
TEST_P(ClientConnections, CloseOfAListeningSessionClosesItsSocket) {
  ASSERT_EQ(NewSession("s"), 0);
  blockview::Of(unicode()).MarkListening(Block(), blockview::SlotOf(host_.Number("s")), true);
  const int64_t withOne = plat::LiveSocketCount();
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  EXPECT_EQ(plat::LiveSocketCount(), withOne - 1);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.socket, 0);
  EXPECT_EQ(v.inUse, 0);
  EXPECT_EQ(v.isListening, 0);
}

// Every row of the connect table, with the connect failing with its code.
TEST_P(ClientConnections, ConnectSentencesByCode) {
  struct Row {
    int32_t code;
    const char* sentence;
  };
  const Row rows[] = {
      {10004, "Connect failed! The (blocking) call was canceled using WSACancelBlockingCall."},
      {10014, "Connect failed! The namelen argument is incorrect."},
      {10022, "Connect failed! The socket is not already bound to an address."},
      {10024, "Connect failed! No more file descriptors are available."},
      {10035, "Connect failed! The socket is marked as nonblocking and the receive operation would block."},
      {10036, "Connect failed! A blocking Windows Sockets operation is in progress."},
      {10038, "Connect failed! The descriptor is not a socket."},
      {10039, "Connect failed! A destination address is required."},
      {10047, "Connect failed! Addresses in the specified family cannot be used with this socket."},
      {10048, "Connect failed! The specified address is already in use."},
      {10049, "Connect failed! The specified address is not available from the local computer."},
      {10050, "Connect failed! The Windows Sockets implementation has detected that the network subsystem has failed."},
      {10051, "Connect failed! The network can't be reached from this host at this time."},
      {10055, "Connect failed! No buffer space is available. The socket cannot be connected."},
      {10056, "Connect failed! The socket is already connected."},
      {10060, kTimedOut},
      {10061, kRefused},
      {10093, "Connect failed! A successful WSAStartup must occur before using this function."},
      {10054, "Connect failed! Unmapped error code."},
  };
  ASSERT_EQ(NewSession("s"), 0);
  PlainListener listener;
  LoggingOn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    host_.ClearMessageBoxes();
    // Socket calls of the command: open (1), connect (2).
    plat::faults::FailNthSocketCall(2, row.code);
    EXPECT_EQ(OpenClient("s", listener.port), 6);
    plat::faults::ResetFaults();
    EXPECT_EQ(Boxes(), std::vector<std::string>{row.sentence});
    blockview::SessionView v = View("s");
    EXPECT_EQ(v.first.errorText, row.sentence);
    EXPECT_EQ(v.first.errorCode, row.code);
  }
}

// The linger option of a bound client is reported with the setsockopt
// table when it fails, and the command goes on.
TEST_P(ClientConnections, ALingerOptionThatFailsIsShownOnly) {
  ASSERT_EQ(NewSession("s"), 0);
  PlainListener listener;
  host_.SetNumber("localPort", testsupport::FreeLoopbackPort());
  LoggingOn();
  plat::faults::FailNthSocketCall(2, 10038);  // open (1), linger (2)
  EXPECT_EQ(OpenClient("s", listener.port), 0);
  plat::faults::ResetFaults();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Setsockopt failed! The descriptor is not a socket."});
  EXPECT_EQ(View("s").first.errorCode, 0) << "nothing recorded";
}

// Each allocation of the command failing in turn: the array gives 2, the
// receive buffer a record that works without one.
TEST_P(ClientConnections, AllocationsThatFail) {
  ASSERT_EQ(NewSession("s"), 0);
  PlainListener listener;
  plat::faults::FailNthAllocation(1);
  EXPECT_EQ(OpenClient("s", listener.port), 2);
  EXPECT_EQ(host_.Number("conn"), -1);
  EXPECT_FALSE(View("s").first.exists) << "a failed array leaves none behind";
  plat::faults::ResetFaults();
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0) << "and a later close finds nothing to free";
  ASSERT_EQ(NewSession("s"), 0);
  plat::faults::FailNthAllocation(2);
  EXPECT_EQ(OpenClient("s", listener.port), 0);
  plat::faults::ResetFaults();
}

INSTANTIATE_BOTH_BUILDS(ClientConnections);

// TLS clients against openssl s_server with certificates of a test CA.
class TlsClientConnections : public ClientConnections {
 protected:
  void SetUp() override {
    pki_ = std::make_unique<testsupport::TestPki>(directory_.path() / "pki");
    ASSERT_TRUE(pki_->ok());
    // The client context reads the trust locations when it is made.
    testsupport::SetEnvironment("SSL_CERT_FILE", pki_->Path("ca.pem"));
    ClientConnections::SetUp();
  }
  std::unique_ptr<testsupport::TestPki> pki_;
};

TEST_P(TlsClientConnections, AServerThatChainsToTheTrustedCaConnects) {
  testsupport::OpensslServer server(pki_->Path("server.pem"), pki_->Path("server.key"));
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(NewSession("s", {0, 1}), 0);
  ASSERT_EQ(OpenClient("s", server.port(), {Arg::Num(1)}), 0);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.first.secure, 1);
  EXPECT_TRUE(v.first.hasTlsObject);
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
  v = View("s");
  EXPECT_EQ(v.first.secure, 0);
  EXPECT_FALSE(v.first.hasTlsObject);
  // A connection left open goes with the session's disposal (at the end).
  ASSERT_EQ(OpenClient("s", server.port(), {Arg::Num(1)}), 0);
}

// OpenSSL is set up once for the process: disposing of one secure session
// leaves every other one working.
TEST_P(TlsClientConnections, DisposingOneSecureSessionLeavesTheOthersWorking) {
  testsupport::OpensslServer server(pki_->Path("server.pem"), pki_->Path("server.key"));
  ASSERT_TRUE(server.ready());
  for (const char* session : {"first", "second", "third"}) {
    ASSERT_EQ(NewSession(session, {0, 1}), 0);
    // s_server serves one connection at a time: a failure here is short.
    ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref(session), Arg::Text("OPEN"), Arg::Num(5)}), 0);
  }
  ASSERT_EQ(OpenClient("first", server.port(), {Arg::Num(1)}), 0);
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("first")}), 0);
  EXPECT_EQ(OpenClient("second", server.port(), {Arg::Num(1)}), 0);
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
  EXPECT_EQ(OpenClient("third", server.port(), {Arg::Num(1)}), 0);
}

TEST_P(TlsClientConnections, AnUntrustedServerGives17AndNoConnection) {
  testsupport::OpensslServer server(pki_->Path("rogue.pem"), pki_->Path("rogue.key"));
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(NewSession("s", {0, 1}), 0);
  LoggingOn();
  EXPECT_EQ(OpenClient("s", server.port(), {Arg::Num(1)}), 17);
  EXPECT_EQ(host_.Number("conn"), -1);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.first.socket, -1);
  EXPECT_EQ(v.first.state, 0);
  EXPECT_EQ(v.first.secure, 0);
  EXPECT_FALSE(v.first.hasTlsObject);
  EXPECT_TRUE(Boxes().empty()) << "a failed handshake shows nothing";
  EXPECT_NE(directory_.Read("SockwellLog.txt").find("certificate verify failed"), std::string::npos)
      << directory_.Read("SockwellLog.txt");
}

TEST_P(TlsClientConnections, ASecureConnectOnAPlainSessionGives17) {
  testsupport::OpensslServer server(pki_->Path("server.pem"), pki_->Path("server.key"));
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(NewSession("s"), 0);
  EXPECT_EQ(OpenClient("s", server.port(), {Arg::Num(1)}), 17);
  EXPECT_EQ(View("s").first.socket, -1);
}

// A peer that takes the connection and never answers the handshake: the
// open time-out bounds it, and it fails as a connect that timed out.
TEST_P(TlsClientConnections, AHandshakeThatNeverCompletesTimesOut) {
  PlainListener silent;
  ASSERT_EQ(NewSession("s", {0, 1}), 0);
  ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("OPEN"), Arg::Num(2)}), 0);
  EXPECT_EQ(OpenClient("s", silent.port, {Arg::Num(1)}), 6);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.first.errorText, kTimedOut);
  EXPECT_EQ(v.first.errorCode, 10060);
  EXPECT_EQ(v.first.socket, -1);
}

INSTANTIATE_BOTH_BUILDS(TlsClientConnections);

}  // namespace
