// Clients that hold a server's records by sending slowly, end to end through
// our host in both builds, with the time limits set small by the settings
// store: a request head trickled past its deadline, a body that stops, and
// a TLS ClientHello trickled past the handshake's deadline each end with
// the connection closed by the server and its error recorded, and a probe
// that queued behind clients holding every record is answered while they
// still trickle. And a client that resets right after its request never
// puts up a message box while logging is off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/socket_wait.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "tests/net/served_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

// The limits under test, and a trickle that keeps every single read well
// inside the per-read time-outs (6 s for the first bytes and each TLS wait,
// 120 s later) but outlasts the limits many times over.
constexpr int kLimitMs = 1500;
constexpr uint32_t kPauseMs = 200;
constexpr int kMostPauses = 100;
constexpr int kStalled = 3;

// A client that sends `prefix`, then `trickle` a byte a pause, then waits,
// until the server ends the connection or the pauses run out.
class Trickler {
 public:
  explicit Trickler(uint16_t port) {
    socket_ = plat::OpenSocket(plat::SocketType::Stream);
    plat::SetSocketOption(socket_, plat::SocketOption::SendTimeout, 30000);
    connected_ = plat::ConnectSocket(socket_, plat::MakeSocketAddress(servedtest::kLoopback, port)) == 0;
  }
  ~Trickler() {
    if (socket_ != plat::kInvalidSocket) plat::CloseSocket(socket_);
  }
  Trickler(const Trickler&) = delete;
  Trickler& operator=(const Trickler&) = delete;

  bool Send(const std::string& bytes) {
    return plat::SendSocket(socket_, bytes.data(), static_cast<int32_t>(bytes.size()), 0) ==
           static_cast<int32_t>(bytes.size());
  }
  // Closes with an RST instead of a FIN.
  void Reset() {
    plat::SetSocketLinger(socket_, true, 0);
    plat::CloseSocket(socket_);
    socket_ = plat::kInvalidSocket;
  }
  // True when the server closed or reset the connection before the pauses
  // ran out.
  bool EndedByServer(const std::string& prefix, const std::string& trickle) {
    if (!connected_) return false;
    if (!prefix.empty() && !Send(prefix)) return true;
    for (int pause = 0; pause < kMostPauses; ++pause) {
      if (plat::WaitForSocketReady(socket_, plat::SocketReadiness::Readable, kPauseMs) == 0) {
        char byte;
        if (plat::RecvSocket(socket_, &byte, 1, 0) <= 0) return true;
      }
      if (static_cast<size_t>(pause) < trickle.size() && !Send(trickle.substr(static_cast<size_t>(pause), 1)))
        return true;
    }
    return false;
  }

 private:
  plat::SocketHandle socket_ = plat::kInvalidSocket;
  bool connected_ = false;
};

struct Attack {
  const char* label;
  std::string prefix, trickle;
};

// A head that never ends, a byte at a time, and a body that never comes.
const std::vector<Attack>& PlainAttacks() {
  static const std::vector<Attack> attacks = {
      {"a request line without its end", "G", "ET /" + std::string(200, 'a')},
      {"a header at a time, never the empty line", "POST /up HTTP/1.1\r\n",
       [] {
         std::string headers;
         for (int i = 0; i < 20; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
         return headers;
       }()},
      {"a body that stops", "POST /up HTTP/1.1\r\nContent-Length: 100\r\n\r\nab", ""},
  };
  return attacks;
}

class Attacks : public servedtest::ServedTest {
 protected:
  void TearDown() override {
    ServedTest::TearDown();
    testsupport::UnsetEnvironment("SOCKWELL_SETTINGS");
  }
  void SmallLimits() {
    const std::string ms = std::to_string(kLimitMs);
    testsupport::UseSettings(
        directory_.path() / "settings.ini",
        "[SOFTWARE\\Sockwell]\nHeadTimeoutMs=" + ms + "\nBodyTimeoutMs=" + ms + "\nHandshakeTimeoutMs=" + ms + "\n");
  }

  // `kStalled` clients run `attack` at once on a session of `kStalled`
  // records (with a probe behind them when asked): each must be ended by
  // the server; the probe must be answered.
  void Run(uint16_t port, const Attack& attack, bool probe, const std::function<std::string()>& askProbe = {}) {
    std::atomic<int> started{0};
    std::string answer;
    const servedtest::ClientsRun run =
        RunClients(kStalled + (probe ? 1 : 0), [&](int c, servedtest::WrongAnswers& wrong) {
          if (c == kStalled) {
            // Behind every stalled client in the listen queue.
            for (int i = 0; i < 500 && started.load() < kStalled; ++i) plat::SleepMilliseconds(10);
            answer = askProbe();
            return;
          }
          Trickler client(port);
          ++started;
          if (!client.EndedByServer(attack.prefix, attack.trickle))
            wrong.Add("client " + std::to_string(c) + " outlasted");
        });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.wrong, std::vector<std::string>{});
    if (probe) {
      EXPECT_EQ(servedtest::BodyOf(answer), "probe");
    }
  }
};

TEST_P(Attacks, SlowHeadsAndStalledBodiesAreClosedAtTheirDeadlineAndAProbeGetsThrough) {
  SmallLimits();
  LoggingOn();
  int round = 0;
  for (const Attack& attack : PlainAttacks()) {
    SCOPED_TRACE(attack.label);
    const std::string session = "s" + std::to_string(round++);
    const uint16_t port = OpenServer(session, kStalled, {{"", "OnRequest"}});
    host_.RegisterProcedure("OnRequest", [&] { EXPECT_EQ(Answer("probe"), 0); });
    host_.ClearMessageBoxes();

    // Alone: each stalled client's record ends with the time-out recorded.
    Run(port, attack, false);
    const std::string sentence = "Recv failed! Unmapped error code.";
    EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf(session).threadCount == 0; }, 30s));
    for (int i = 0; i < kStalled; ++i) {
      EXPECT_EQ(RecordAt(session, i).state, 0) << i;
      EXPECT_EQ(RecordAt(session, i).errorText, sentence) << i;
      EXPECT_EQ(RecordAt(session, i).errorCode, 10060) << i;
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>(kStalled, sentence));
    EXPECT_TRUE(host_.procedureCalls().empty());

    // Again with every record held and a probe queued behind them: it is
    // answered once the first of them is let go, while the others still
    // trickle.
    Run(port, attack, true, [&] {
      servedtest::LoopbackClient client(port);
      std::string reply;
      if (!client.Send("GET /probe HTTP/1.0\r\n\r\n") || !client.ReadToEnd(&reply)) return std::string("(none)");
      return reply;
    });
    host_.ClearProcedureCalls();
    DisposeAndDrain(session);
  }
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("ws")}), 0);
}

TEST_P(Attacks, TrickledClientHelloEndsAtTheHandshakeDeadline) {
  SmallLimits();
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  LoggingOn();
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  ASSERT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.pem"))}), 0);
  ASSERT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.key"))}), 0);
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1), Arg::Num(1)}), 0);
  ASSERT_EQ(SetHandlers("s", {{"", "OnRequest"}}), 0);
  const uint16_t port = servedtest::FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(kStalled), Arg::Num(port)}), 0);
  host_.RegisterProcedure("OnRequest", [&] { EXPECT_EQ(Answer("probe"), 0); });
  host_.ClearMessageBoxes();

  // A handshake record header announcing 512 bytes, which then come one a
  // pause: every single wait is short, the whole never ends.
  const Attack hello{"a trickled ClientHello", std::string("\x16\x03\x01\x02\x00", 5), std::string(512, '\x01')};
  const std::string curl = "curl -s --max-time 60 --cacert '" + pki.Path("ca.pem") +
                           "' https://127.0.0.1:" + std::to_string(port) + "/probe";
  Run(port, hello, true, [&] {
    const std::string body = testsupport::CommandOutput(curl);
    return servedtest::HttpAnswer(body);
  });
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("s").threadCount == 0; }, 30s));
  const std::string sentence = "Accept failed! The SSL object wants a read or write to progress further.";
  EXPECT_EQ(Boxes(), std::vector<std::string>(kStalled, sentence));
  // Of the records, the probe's got a request since; every other one ended
  // with the handshake's time-out.
  for (int i = 0; i < kStalled; ++i) {
    const blockview::Record r = RecordAt("s", i);
    if (r.errorCode != 0) {
      EXPECT_EQ(r.errorText, sentence) << i;
      EXPECT_EQ(r.errorCode, 15) << i;
    }
  }
  DisposeAndDrain("s");
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("ws")}), 0);
}

// The peer of a request that resets at once is gone before the server asks
// for its address; with logging off nothing is shown for it.
TEST_P(Attacks, ResetAfterTheRequestShowsNothingWhileLoggingIsOff) {
  if (testsupport::RunningUnderWine())
    GTEST_SKIP() << "under Wine the connects of a run of these clients to the one-record server fail with 10054 "
                    "(WSAECONNRESET): a blocking connect completes only when the wineserver sees it, after the "
                    "server's side may have reset it";
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  host_.RegisterProcedure("OnRequest", [&] { (void)Answer("late"); });
  const int clients = servedtest::kInstrumented ? 50 : 200;
  const servedtest::ClientsRun run = RunClients(1, [&](int, servedtest::WrongAnswers& wrong) {
    for (int n = 0; n < clients; ++n) {
      Trickler client(port);
      if (!client.Send("GET /gone HTTP/1.0\r\n\r\n")) wrong.Add("send " + std::to_string(n));
      client.Reset();
    }
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});
  EXPECT_TRUE(FirstRecordClosed("s"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(Attacks);

}  // namespace
