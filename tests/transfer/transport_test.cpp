// The transports and the server handshake of an accepted connection, on
// records of our own over loopback sockets: plain or TLS chosen once, the
// peer that leaves before the handshake, and a peer that speaks no TLS.
#include "transfer/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/socket_wait.h"
#include "tests/support/library_fixture.h"
#include "tests/support/tls_peers.h"
#include "tests/transfer/frame_stand_in.h"
#include "tests/transfer/loopback_pair.h"
#include "tls/session_tls.h"

namespace {

class Transport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    sockets_ = plat::LiveSocketCount();
    frame::sharedState = records_.state.get();
    records_.state->loggingOn = 1;
    standin::boxes.clear();
    // A server session with its certificate and key.
    tls::CreateTlsContext(*records_.session, true);
    tls::Target target{static_cast<tls::Context*>(records_.session->tls.context), nullptr};
    ASSERT_TRUE(tls::LoadCertificateFile(target, pki_.Path("server.pem").c_str(), tls::Encoding::Pem));
    ASSERT_TRUE(tls::LoadKeyFile(target, pki_.Path("server.key").c_str(), tls::Encoding::Pem, false));
    records_.session->tls.certificateLoaded = records_.session->tls.keyLoaded = 1;
    tls::RecomputeReady(*records_.session);
    // One accepted connection of it.
    frame::Connection& c = *records_.connection;
    c.session = records_.session.get();
    c.tls.context = records_.session->tls.context;
    c.number = 1;
    c.socket = standin::AcceptLoopbackPeer(&peer_, &c.peer);
    ASSERT_NE(c.socket.load(), plat::kInvalidSocket);
  }
  void TearDown() override {
    frame::Connection& c = *records_.connection;
    if (c.transport) c.transport->close(c);
    tls::FreeTlsObject(c);
    plat::CloseSocket(c.socket.exchange(plat::kInvalidSocket));
    plat::CloseSocket(peer_);
    tls::FreeTlsContext(*records_.session);
    frame::sharedState = nullptr;
    EXPECT_EQ(plat::LiveSocketCount(), sockets_);
  }
  std::string ErrorText() {
    plat::ScopedLock guard(records_.connection->errorLock);
    return records_.connection->errorText;
  }

  testsupport::TemporaryDirectory directory_;
  testsupport::TestPki pki_{directory_.path() / "pki"};
  standin::Records records_;
  plat::SocketHandle peer_ = plat::kInvalidSocket;
  int64_t sockets_ = 0;
};

TEST_F(Transport, ASessionNotReadyForTlsGoesOnPlain) {
  records_.session->tls.ready = 0;
  frame::Connection& c = *records_.connection;
  ASSERT_TRUE(transfer::AcceptTlsHandshake(c, 5000));
  ASSERT_EQ(c.transport, &transfer::PlainTransport());
  EXPECT_EQ(c.tls.secure.load(), 0);
  ASSERT_EQ(plat::SendSocket(peer_, "abc", 3, 0), 3);
  char buffer[8];
  int32_t code = -1;
  EXPECT_EQ(c.transport->peek(c, buffer, 3, &code), 3);
  EXPECT_EQ(c.transport->read(c, buffer, sizeof buffer, &code), 3);
  EXPECT_EQ(c.transport->write(c, "xy", 2, &code), 2);
  EXPECT_EQ(plat::RecvSocket(peer_, buffer, sizeof buffer, 0), 2);
}

TEST_F(Transport, AReadySessionRunsTheHandshakeAndGoesOnOverTls) {
  testsupport::SetEnvironment("SSL_CERT_FILE", pki_.Path("ca.pem"));
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Channel* client = tls::NewChannel(clientContext, peer_);
  std::thread peer([&] {
    EXPECT_EQ(tls::ClientHandshake(client, 5000, nullptr), tls::HandshakeOutcome::Established);
    int32_t code = 0;
    EXPECT_EQ(tls::Write(client, "hello", 5, &code), 5);
  });
  frame::Connection& c = *records_.connection;
  const bool accepted = transfer::AcceptTlsHandshake(c, 5000);
  peer.join();
  ASSERT_TRUE(accepted);
  ASSERT_EQ(c.transport, &transfer::TlsTransport());
  EXPECT_EQ(c.tls.secure.load(), 1);
  char buffer[8];
  int32_t code = -1;
  EXPECT_EQ(c.transport->read(c, buffer, sizeof buffer, &code), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  c.transport->close(c);
  EXPECT_EQ(c.tls.channel, nullptr);
  EXPECT_EQ(c.tls.secure.load(), 0);
  tls::FreeChannel(client);
  tls::FreeContext(clientContext);
}

TEST_F(Transport, AClientThatLeavesWithoutAWordGivesNoAcceptSentence) {
  plat::CloseSocket(peer_);
  peer_ = plat::kInvalidSocket;
  frame::Connection& c = *records_.connection;
  EXPECT_TRUE(transfer::AcceptTlsHandshake(c, 5000));
  EXPECT_TRUE(standin::boxes.empty());
  EXPECT_EQ(ErrorText(), "");
  char buffer[8];
  int32_t code = -1;
  EXPECT_EQ(c.transport->read(c, buffer, sizeof buffer, &code), 0) << "the next read ends the connection: " << code;
}

TEST_F(Transport, APeerThatSpeaksNoTlsIsAnAcceptFailure) {
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(plat::SendSocket(peer_, request, sizeof request - 1, 0), static_cast<int32_t>(sizeof request - 1));
  frame::Connection& c = *records_.connection;
  EXPECT_FALSE(transfer::AcceptTlsHandshake(c, 5000));
  const char* sentence = "Accept failed! The SSL object reports an I/O or protocol error.";
  EXPECT_EQ(standin::boxes, std::vector<std::string>{sentence});
  EXPECT_EQ(ErrorText(), sentence);
}

}  // namespace
