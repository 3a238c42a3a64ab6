// The TLS engine on its own, over loopback sockets of the platform layer:
// handshakes, encrypted reads, peeks and writes from two threads at once,
// the peer's close, time-outs and a socket closed under a waiting call.
#include "tls/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/socket_wait.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "tests/support/library_fixture.h"
#include "tests/support/tls_peers.h"

namespace {

using testsupport::TestPki;

struct SocketPair {
  plat::SocketHandle client = plat::kInvalidSocket;
  plat::SocketHandle server = plat::kInvalidSocket;
  SocketPair() {
    plat::SocketHandle listener = plat::OpenSocket(plat::SocketType::Stream);
    EXPECT_EQ(plat::BindSocket(listener, plat::MakeSocketAddress(0x7F000001, 0)), 0);
    EXPECT_EQ(plat::ListenSocket(listener, 4), 0);
    plat::SocketAddress local;
    plat::GetLocalAddress(listener, &local);
    client = plat::OpenSocket(plat::SocketType::Stream);
    EXPECT_EQ(plat::ConnectSocket(client, local), 0);
    server = plat::AcceptSocket(listener, nullptr);
    plat::CloseSocket(listener);
  }
  ~SocketPair() {
    plat::CloseSocket(client);
    plat::CloseSocket(server);
  }
};

class TlsEngine : public testing::Test {
 protected:
  void SetUp() override {
    sockets_ = plat::LiveSocketCount();
    ASSERT_TRUE(pki_.ok());
    testsupport::SetEnvironment("SSL_CERT_FILE", pki_.Path("ca.pem"));
  }
  void TearDown() override { EXPECT_EQ(plat::LiveSocketCount(), sockets_) << "a socket was left open"; }

  tls::Context* ServerContext(const std::string& certificate = "server.pem", const std::string& key = "server.key") {
    tls::Context* context = tls::CreateContext(true);
    EXPECT_NE(context, nullptr);
    EXPECT_TRUE(tls::LoadCertificateFile({context, nullptr}, pki_.Path(certificate).c_str(), tls::Encoding::Pem));
    EXPECT_TRUE(tls::LoadKeyFile({context, nullptr}, pki_.Path(key).c_str(), tls::Encoding::Pem, false));
    return context;
  }

  testsupport::TemporaryDirectory directory_;
  TestPki pki_{directory_.path() / "pki"};
  int64_t sockets_ = 0;
};

// Both ends of one TLS connection, the server's handshake on a thread.
struct TlsPair {
  SocketPair sockets;
  tls::Channel* client = nullptr;
  tls::Channel* server = nullptr;
  int32_t serverCode = -1;
  tls::HandshakeOutcome clientOutcome = tls::HandshakeOutcome::Failed;
  std::string reason;

  TlsPair(tls::Context* clientContext, tls::Context* serverContext) {
    client = tls::NewChannel(clientContext, sockets.client);
    server = tls::NewChannel(serverContext, sockets.server);
    std::thread accept([&] { serverCode = tls::ServerHandshake(server, 10000, 0, nullptr); });
    clientOutcome = tls::ClientHandshake(client, 10000, &reason);
    if (clientOutcome != tls::HandshakeOutcome::Established) {
      tls::FreeChannel(client);
      client = nullptr;
      plat::ShutdownSocket(sockets.client, plat::ShutdownHow::Both);
    }
    accept.join();
  }
  ~TlsPair() {
    tls::CloseChannel(client);
    tls::CloseChannel(server);
  }
};

TEST_F(TlsEngine, HandshakeReadPeekAndWrite) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    ASSERT_EQ(pair.serverCode, 0);
    int32_t code = -1;
    EXPECT_EQ(tls::Write(pair.client, "hello", 5, &code), 5);
    EXPECT_EQ(code, 0);
    char buffer[16] = {};
    EXPECT_EQ(tls::Peek(pair.server, buffer, sizeof buffer, &code), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(tls::Read(pair.server, buffer, sizeof buffer, &code), 5) << "the peek left the bytes";
    EXPECT_EQ(std::string(buffer, 5), "hello");
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

// A client that writes and then waits in a read while another thread
// writes on the same channel: the waiting read holds no lock.
TEST_F(TlsEngine, AWaitingReadDoesNotHoldUpAWriteOnTheSameChannel) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    std::atomic<int32_t> got{-1};
    std::thread reader([&] {
      char byte = 0;
      int32_t code = 0;
      got = tls::Read(pair.client, &byte, 1, &code) == 1 ? byte : -2;
    });
    // The server answers only after the client's write from this thread.
    int32_t code = 0;
    EXPECT_EQ(tls::Write(pair.client, "ping", 4, &code), 4);
    char buffer[4];
    int32_t have = 0;
    while (have < 4) {
      int32_t n = tls::Read(pair.server, buffer + have, 4 - have, &code);
      ASSERT_GT(n, 0) << code;
      have += n;
    }
    EXPECT_EQ(tls::Write(pair.server, "!", 1, &code), 1);
    reader.join();
    EXPECT_EQ(got.load(), '!');
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, APeerThatClosesBetweenRecordsIsACleanClose) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    plat::ShutdownSocket(pair.sockets.client, plat::ShutdownHow::Both);
    char buffer[8];
    int32_t code = -1;
    EXPECT_EQ(tls::Read(pair.server, buffer, sizeof buffer, &code), 0);
    EXPECT_EQ(code, 0);
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

// A client that connects to a TLS server and leaves without a word: the
// server's handshake counts it as clean (nothing to report).
TEST_F(TlsEngine, AClientThatLeavesBeforeTheHandshakeIsNoFailure) {
  tls::Context* serverContext = ServerContext();
  {
    SocketPair sockets;
    tls::Channel* server = tls::NewChannel(serverContext, sockets.server);
    plat::CloseSocket(sockets.client);
    sockets.client = plat::kInvalidSocket;
    std::string reason;
    EXPECT_EQ(tls::ServerHandshake(server, 10000, 0, &reason), 0) << reason;
    tls::FreeChannel(server);
  }
  tls::FreeContext(serverContext);
}

// Writes to a peer that has gone fail with a code; none raises SIGPIPE
// (which would end this test program).
TEST_F(TlsEngine, WritesToAPeerThatIsGoneFailWithoutSigpipe) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    tls::CloseChannel(pair.client);
    pair.client = nullptr;
    plat::CloseSocket(pair.sockets.client);
    pair.sockets.client = plat::kInvalidSocket;
    std::string block(16384, 'x');
    int32_t code = 0;
    for (int i = 0; i < 64 && code == 0; ++i)
      tls::Write(pair.server, block.data(), static_cast<int32_t>(block.size()), &code);
    EXPECT_EQ(code, tls::kTlsProtocolError);
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, ReadTimesOutWithTheSocketsReceiveTimeOut) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    ASSERT_EQ(plat::SetSocketOption(pair.sockets.server, plat::SocketOption::ReceiveTimeout, 50), 0);
    char buffer[8];
    int32_t code = -1;
    EXPECT_EQ(tls::Read(pair.server, buffer, sizeof buffer, &code), 0);
    EXPECT_EQ(code, tls::kTlsWantsIo);
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, ASocketClosedUnderAWaitingReadEndsIt) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    TlsPair pair(clientContext, serverContext);
    ASSERT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Established) << pair.reason;
    std::atomic<int32_t> code{-1};
    std::thread reader([&] {
      char buffer[8];
      int32_t readCode = 0;
      tls::Read(pair.server, buffer, sizeof buffer, &readCode);
      code = readCode;
    });
    // Whether the reader is waiting yet or not, the close ends its read.
    plat::SleepMilliseconds(20);
    plat::CloseSocket(pair.sockets.server);
    reader.join();
    EXPECT_EQ(code.load(), tls::kTlsProtocolError);
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, AnUntrustedServerFailsVerification) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext("rogue.pem", "rogue.key");
  {
    TlsPair pair(clientContext, serverContext);
    EXPECT_EQ(pair.clientOutcome, tls::HandshakeOutcome::Failed);
    EXPECT_NE(pair.reason.find("certificate verify failed"), std::string::npos) << pair.reason;
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, AHandshakeThatIsNeverAnsweredTimesOut) {
  tls::Context* clientContext = tls::CreateContext(false);
  {
    SocketPair sockets;
    tls::Channel* client = tls::NewChannel(clientContext, sockets.client);
    std::string reason;
    EXPECT_EQ(tls::ClientHandshake(client, 50, &reason), tls::HandshakeOutcome::TimedOut);
    tls::FreeChannel(client);
  }
  tls::FreeContext(clientContext);
}

// Bytes that come one at a time, each well inside a single wait's bound,
// must not stretch a bounded whole: the handshake by its total, a read by
// the socket's receive time-out.
constexpr uint32_t kTricklePauseMs = 50;
constexpr int kMostTrickled = 400;  // 20 s of pauses, far past every bound below

// Writes `bytes` to `socket` one at a time until they or the pauses run
// out, or `stop` is set. True when it was stopped (or its peer went) with
// bytes still to send.
bool Trickle(plat::SocketHandle socket, const std::string& bytes, const std::atomic<bool>& stop) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= static_cast<size_t>(kMostTrickled)) return false;
    if (stop.load() || plat::SendSocket(socket, &bytes[i], 1, 0) != 1) return true;
    plat::SleepMilliseconds(kTricklePauseMs);
  }
  return false;
}

TEST_F(TlsEngine, AClientHelloTrickledPastTheHandshakesTotalEndsIt) {
  tls::Context* serverContext = ServerContext();
  {
    SocketPair sockets;
    tls::Channel* server = tls::NewChannel(serverContext, sockets.server);
    // A handshake record header announcing 512 bytes, which then trickle.
    std::atomic<bool> stop{false};
    bool cut = false;
    std::thread client([&] {
      cut = Trickle(sockets.client, std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01'), stop);
    });
    std::string reason;
    EXPECT_EQ(tls::ServerHandshake(server, 1000, 500, &reason), tls::kTlsWantsIo);
    EXPECT_NE(reason.find("in time"), std::string::npos) << reason;
    stop = true;
    client.join();
    EXPECT_TRUE(cut) << "the handshake outlasted the trickle instead of ending it";
    tls::FreeChannel(server);
  }
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, ARecordTrickledPastTheReceiveTimeOutEndsTheRead) {
  tls::Context* clientContext = tls::CreateContext(false);
  tls::Context* serverContext = ServerContext();
  {
    // client channel - a - relay - b - server channel: the relay passes
    // the handshake on at once and then the client's bytes one at a time.
    SocketPair a, b;
    std::atomic<bool> trickle{false}, stop{false};
    auto relay = [&](plat::SocketHandle from, plat::SocketHandle to, bool slowed) {
      plat::SetSocketOption(from, plat::SocketOption::ReceiveTimeout, 20);
      for (int turn = 0; turn < 20000 && !stop.load(); ++turn) {
        char buffer[4096];
        const int32_t n = plat::RecvSocket(from, buffer, sizeof buffer, 0);
        if (n == 0) return;
        if (n < 0) continue;
        if (slowed && trickle.load()) {
          (void)Trickle(to, std::string(buffer, static_cast<size_t>(n)), stop);
        } else if (plat::SendSocket(to, buffer, n, 0) != n) {
          return;
        }
      }
    };
    std::thread up(relay, a.server, b.client, true);
    std::thread down(relay, b.client, a.server, false);
    tls::Channel* client = tls::NewChannel(clientContext, a.client);
    tls::Channel* server = tls::NewChannel(serverContext, b.server);
    int32_t serverCode = -1;
    std::thread accept([&] { serverCode = tls::ServerHandshake(server, 10000, 0, nullptr); });
    std::string reason;
    EXPECT_EQ(tls::ClientHandshake(client, 10000, &reason), tls::HandshakeOutcome::Established) << reason;
    accept.join();
    EXPECT_EQ(serverCode, 0);

    trickle = true;
    int32_t code = -1;
    const std::string text(100, 'r');
    EXPECT_EQ(tls::Write(client, text.data(), static_cast<int32_t>(text.size()), &code), 100);
    ASSERT_EQ(plat::SetSocketOption(b.server, plat::SocketOption::ReceiveTimeout, 500), 0);
    char buffer[128];
    EXPECT_EQ(tls::Read(server, buffer, sizeof buffer, &code), 0);
    EXPECT_EQ(code, tls::kTlsWantsIo);

    stop = true;
    up.join();
    down.join();
    tls::FreeChannel(client);
    tls::FreeChannel(server);
  }
  tls::FreeContext(clientContext);
  tls::FreeContext(serverContext);
}

TEST_F(TlsEngine, KeysAndCertificates) {
  tls::Context* context = tls::CreateContext(true);
  tls::Target target{context, nullptr};
  EXPECT_FALSE(tls::LoadKeyFile(target, pki_.Path("server.key").c_str(), tls::Encoding::Pem, false))
      << "no certificate to check against";
  EXPECT_FALSE(tls::LoadCertificateFile(target, pki_.Path("server.pem").c_str(), tls::Encoding::Der));
  EXPECT_TRUE(tls::LoadCertificateFile(target, pki_.Path("server.der").c_str(), tls::Encoding::Der));
  EXPECT_FALSE(tls::LoadKeyFile(target, pki_.Path("encrypted.key").c_str(), tls::Encoding::Pem, false))
      << "a passphrase is refused, never asked for";
  EXPECT_FALSE(tls::LoadKeyFile(target, pki_.Path("other.key").c_str(), tls::Encoding::Pem, false));
  EXPECT_FALSE(tls::LoadKeyFile(target, pki_.Path("server-key.der").c_str(), tls::Encoding::Der, true))
      << "an EC key is no RSA key";
  EXPECT_TRUE(tls::LoadKeyFile(target, pki_.Path("server-key.der").c_str(), tls::Encoding::Der, false));
  std::vector<uint8_t> pem = pki_.Bytes("server.pem");
  EXPECT_TRUE(tls::LoadCertificateData(target, pem.data(), pem.size(), tls::Encoding::Pem));
  EXPECT_FALSE(tls::LoadCertificateData(target, pem.data(), pem.size(), tls::Encoding::Der));
  tls::FreeContext(context);
}

}  // namespace
