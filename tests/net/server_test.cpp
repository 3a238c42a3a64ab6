// TCP.OpenServer, the listener threads, the receive thread and TCP.Status
// of a listening session, through our host in both builds, with loopback
// clients. The handler rows and the server modes are set with the host
// program's commands (TCP.SetServerModes, TCP.SetServerHandlers,
// TCP.BlockHandlers).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/request_head.h"
#include "platform/fault_injection.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "tests/net/server_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using nettest::Client;
using nettest::FreePort;
using nettest::kLoopback;
using namespace std::chrono_literals;

// What the dispatch gives a handler of the stored request `data`: its
// conversion by the server modes.
std::string Converted(std::string data, const blockview::Modes& modes) {
  codec::RequestModes m;
  m.dontConvert = modes.dontConvert;
  m.keepLinefeeds = modes.keepLinefeeds;
  m.dontConvertFL = modes.dontConvertFL;
  m.keepLFFirstLine = modes.keepLFFirstLine;
  m.delimAlias = modes.delimAlias;
  data.resize(static_cast<size_t>(
      codec::ConvertRequest(reinterpret_cast<uint8_t*>(data.data()), static_cast<int64_t>(data.size()), m)));
  return data;
}

// The server modes and handler rows of `modes`, by the commands a host
// program uses; a session without rows gets one default row. Blocked
// handlers leave requests DataWaiting for the test to look at.
void SetUpHandlers(host::Host& host, const std::string& session, const blockview::Modes& modes) {
  auto flag = [](bool on) { return Arg::Num(on ? 1 : 0); };
  EXPECT_EQ(host.Call("TCP.SetServerModes",
                      {Arg::Ref(session), flag(modes.autoRead), flag(modes.autoClose), flag(modes.dontConvert),
                       flag(modes.keepLinefeeds), flag(modes.dontConvertFL), flag(modes.keepLFFirstLine)})
                .code(),
            0);
  for (const char* field : {"patt", "proc", "dataIn"})
    if (!host.HasVariable(field)) host.DefineText(field);
  if (!host.HasVariable("connId")) host.DefineNumber("connId");
  const std::string list = "handlers_" + session;
  if (!host.HasVariable(list)) host.DefineList(list, {"patt", "proc"});
  host.ClearList(list);
  if (modes.rows.empty()) host.AddRow(list, {host::Value::Latin1(""), host::Value::Latin1("Unanswered")});
  for (const auto& [pattern, procedure] : modes.rows)
    host.AddRow(list, {host::Value::Latin1(pattern), host::Value::Latin1(procedure)});
  EXPECT_EQ(host.Call("TCP.SetServerHandlers",
                      {Arg::Ref(session), Arg::Ref(list), Arg::Text("patt"), Arg::Text("proc"), Arg::Text("connId"),
                       Arg::Text("dataIn"), Arg::Text(std::string(1, modes.delimAlias))})
                .code(),
            0);
  // (A new session's handlers are not blocked; unblocking would announce.)
  if (modes.blocked) {
    EXPECT_EQ(host.Call("TCP.BlockHandlers", {Arg::Ref(session), Arg::Num(1)}).code(), 0);
  }
}

class Server : public nettest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    dataIsWaiting_ = plat::RegisterMessage("DATA IS WAITING");
  }
  void TearDown() override {
    const std::vector<int> slots = OpenSlots();
    NetTest::TearDown();
    ExpectServerThreadsEnded(slots);
  }
  void Handlers(const std::string& session, const blockview::Modes& modes = {}) {
    SetUpHandlers(host_, session, modes);
  }
  // A TCP (or UDP) server session on a free port with its handler row.
  uint16_t OpenServer(const std::string& session, int records, const blockview::Modes& modes = {}, bool udp = false) {
    EXPECT_EQ(NewSession(session, {1, 0, 0, udp ? 1.0 : 0.0}), 0);
    Handlers(session, modes);
    const uint16_t port = FreePort(udp ? plat::SocketType::Datagram : plat::SocketType::Stream);
    std::vector<Arg> args = {Arg::Ref(session), Arg::Num(records), Arg::Num(port)};
    if (udp) args.push_back(Arg::Num(nettest::kLoopbackIpNumber));
    EXPECT_EQ(Call("TCP.OpenServer", args), 0);
    return port;
  }
  // The same with its handlers not blocked: requests are dispatched to the
  // rows (pattern, procedure) as they come.
  uint16_t OpenDispatching(const std::string& session, int records,
                           std::vector<std::pair<std::string, std::string>> rows, bool udp = false) {
    blockview::Modes modes;
    modes.blocked = false;
    modes.rows = std::move(rows);
    return OpenServer(session, records, modes, udp);
  }
  // Waits (delivering messages) until `count` procedures have run.
  bool ProceduresRan(size_t count) {
    return host_.PumpUntil([&] { return host_.procedureCalls().size() == count; }, 30s);
  }
  bool WaitForState(const std::string& session, int index, int32_t state) {
    return host_.PumpUntil([&] { return RecordAt(session, index).state == state; }, 30s);
  }
  int Status(const std::string& session, double selector, bool withSentence = true) {
    if (!host_.HasVariable("st")) host_.DefineNumber("st", 0);
    if (!host_.HasVariable("sentence")) host_.DefineText("sentence");
    host_.SetNumber("st", selector);
    std::vector<Arg> args = {Arg::Ref(session), Arg::Ref("st")};
    if (withSentence) args.push_back(Arg::Ref("sentence"));
    return Call("TCP.Status", args);
  }

  uint32_t dataIsWaiting_ = 0;
};

TEST_P(Server, OpenServerChecksBeforeItStores) {
  ASSERT_EQ(NewSession("s", {1}), 0);
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(4), Arg::Num(FreePort())}), 15) << "no handler rows";
  Handlers("s");
  struct Case {
    const char* label;
    std::vector<Arg> args;
    int code;
  };
  const std::vector<Case> cases = {
      {"two parameters", {Arg::Ref("s"), Arg::Num(4)}, 3},
      {"session id 0", {Arg::Num(0), Arg::Num(4), Arg::Num(8080)}, 8},
      {"no such session", {Arg::Num(12345), Arg::Num(4), Arg::Num(8080)}, 8},
      {"no listeners", {Arg::Ref("s"), Arg::Num(0), Arg::Num(8080)}, 3},
      {"listeners below 0", {Arg::Ref("s"), Arg::Num(-2), Arg::Num(8080)}, 3},
      {"port 0", {Arg::Ref("s"), Arg::Num(4), Arg::Num(0)}, 3},
      {"empty service name",
       {Arg::Ref("s"), Arg::Num(4), Arg::Num(8080), Arg::Num(0), Arg::Num(0), Arg::Text(""), Arg::Text(""),
        Arg::Text("_http._tcp"), Arg::Text("")},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Call("TCP.OpenServer", c.args), c.code);
    const blockview::Counters counters = CountersOf("s");
    EXPECT_EQ(counters.connectionCount, 0) << "a refused call stores nothing";
    EXPECT_EQ(counters.isListening, 0);
  }
  ASSERT_EQ(NewSession("u", {1, 0, 0, 1}), 0);
  Handlers("u");
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("u"), Arg::Num(1), Arg::Num(FreePort())}), 3) << "UDP without remoteIP";
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("u"), Arg::Num(1), Arg::Num(FreePort()), Arg::Num(0)}), 3);

  OpenServer("t", 2);
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("t"), Arg::Num(4), Arg::Num(FreePort())}), 15) << "listening already";
  EXPECT_EQ(CountersOf("t").connectionCount, 2);
}

TEST_P(Server, BindToAPortInUseGives6AndFillsTheErrorFields) {
  if (testsupport::RunningUnderWine())
    GTEST_SKIP() << "Wine refuses a bind to a port that an exclusive (SO_EXCLUSIVEADDRUSE) listener holds with "
                    "10013 (WSAEACCES), not 10048 (WSAEADDRINUSE); what Windows itself gives needs a Windows run";
  LoggingOn();
  plat::SocketHandle holder = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_EQ(plat::BindSocket(holder, plat::MakeSocketAddress(0, 0)), 0);
  ASSERT_EQ(plat::ListenSocket(holder, 1), 0);
  plat::SocketAddress local;
  plat::GetLocalAddress(holder, &local);
  ASSERT_EQ(NewSession("s", {1}), 0);
  Handlers("s");
  host_.SetNumber("err", 0);
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(plat::PortOf(local))}), 6);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Bind failed! The specified address is already in use."}));
  EXPECT_EQ(host_.Number("err"), 10048);
  EXPECT_EQ(host_.Text("errText"), "Bind failed! The specified address is already in use.");
  EXPECT_EQ(CountersOf("s").isListening, 0);
  plat::CloseSocket(holder);
}

TEST_P(Server, GetRequestIsCompleteAtItsFirstCr) {
  LoggingOn();
  blockview::Modes modes;
  modes.delimAlias = '|';
  const uint16_t port = OpenServer("s", 4, modes);
  Client client(port);
  client.Send("GET /a?x=1&y=%41+b HTTP/1.1\r\n");
  ASSERT_TRUE(WaitForState("s", 0, 6));
  const blockview::Record record = RecordAt("s", 0);
  // Stored as it came; the handler is given it converted by the modes.
  EXPECT_EQ(record.data, "GET /a?x=1&y=%41+b HTTP/1.1\r\n");
  EXPECT_EQ(Converted(record.data, modes), "GET /a?x=1|y=A b HTTP/1.1\r");
  EXPECT_EQ(record.isGet, 1);
  EXPECT_EQ(record.isPostOrPut, 0);
  EXPECT_EQ(record.peerAddress, 0x0100007Fu);
  EXPECT_TRUE(host_.PumpUntil(
      [&] {
        for (uint32_t id : host_.deliveredMessages())
          if (id == dataIsWaiting_) return true;
        return false;
      },
      30s));
  const std::string log = directory_.Read("SockwellLog.txt");
  EXPECT_NE(log.find("STEP 1: Accepted request on connection number: 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("STEP 2: RecvDataThread on connection number: 1\n"), std::string::npos) << log;

  // The session's records and counters.
  ASSERT_EQ(Status("s", 1), 0);
  EXPECT_EQ(host_.Number("st"), 6);
  EXPECT_EQ(host_.Text("sentence"), "'Recieving' - incoming data on connection.");
  ASSERT_EQ(Status("s", 2), 0);
  EXPECT_EQ(host_.Number("st"), 0);
  EXPECT_EQ(Status("s", 5), 3);
  EXPECT_EQ(Status("s", -3), 3);
  ASSERT_EQ(Status("s", 0), 0);
  EXPECT_EQ(host_.Number("st"), 1);
  EXPECT_EQ(host_.Text("sentence"), "Highest number of simultaneously busy connections seen: 1");
  ASSERT_EQ(Status("s", -2), 0);
  EXPECT_EQ(host_.Number("st"), 0);
  EXPECT_EQ(host_.Text("sentence"), "Current number of simultaneously busy connections seen: 0");
  ASSERT_EQ(Status("s", -1, false), 0);
  EXPECT_EQ(CountersOf("s").busyPeak, 1) << "without a third parameter nothing is reset";
  ASSERT_EQ(Status("s", -1), 0);
  EXPECT_EQ(host_.Text("sentence"), "The maximum number of simultaneously busy connections has been reset to 0.");
  EXPECT_EQ(CountersOf("s").busyPeak, 0);
  CloseRecord("s", 0);
}

TEST_P(Server, PostIsCompleteWithItsBodyWhateverTheSplit) {
  const uint16_t port = OpenServer("s", 2);
  Client client(port);
  client.Send("POST /p HTTP/1.1\r\nContent-Le");
  client.Send("ngth: 9\r\n\r");
  client.Send("\na%41&b=+c");
  ASSERT_TRUE(WaitForState("s", 0, 6));
  const blockview::Record record = RecordAt("s", 0);
  EXPECT_EQ(record.data, "POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\na%41&b=+c");
  EXPECT_EQ(Converted(record.data, {}), "POST /p HTTP/1.1\rContent-Length: 9\r\raA&b= c");
  EXPECT_EQ(record.isPostOrPut, 1);
  EXPECT_EQ(record.contentLength, 9);
  CloseRecord("s", 0);
}

// One idle client holds its record; the others are served by the next free
// records, and a record given back is taken again.
TEST_P(Server, BusyRecordDoesNotHoldUpTheOthers) {
  const uint16_t port = OpenServer("s", 2);
  Client idle(port);
  idle.Send("GET /slow");  // no CR: the request stays open
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 1; }, 30s));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Client client(port);
    client.Send("GET /fast\r");
    ASSERT_TRUE(WaitForState("s", 1, 6));
    EXPECT_EQ(RecordAt("s", 1).data, "GET /fast\r");
    EXPECT_EQ(RecordAt("s", 0).state, 4) << "the idle client still holds its record";
    CloseRecord("s", 1);
  }
}

TEST_P(Server, RefusedPeerIsClosedBeforeItsRequestIsRead) {
  ASSERT_EQ(NewSession("s", {1}), 0);
  Handlers("s");
  const uint16_t port = FreePort();
  // Only 127.0.0.2 may connect.
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(port), Arg::Num(33554559)}), 0);
  Client client(port);
  client.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(RecordAt("s", 0).state, 0);
  EXPECT_EQ(CountersOf("s").threadCount, 0) << "no receive thread was started";
}

TEST_P(Server, UdpDatagramLongerThanTheBufferIsCutAndServingGoesOn) {
  const uint16_t port = OpenServer("u", 1, {}, true);
  plat::SocketHandle sender = plat::OpenSocket(plat::SocketType::Datagram);
  std::string big(40000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  const plat::SocketAddress server = plat::MakeSocketAddress(kLoopback, port);
  ASSERT_EQ(plat::SendToSocket(sender, big.data(), static_cast<int32_t>(big.size()), 0, server), 40000);
  ASSERT_TRUE(WaitForState("u", 0, 6));
  blockview::Record record = RecordAt("u", 0);
  EXPECT_EQ(record.recvLength, 32756);
  EXPECT_EQ(record.data, big.substr(0, 32756));
  plat::SocketAddress local;
  plat::GetLocalAddress(sender, &local);
  EXPECT_EQ(record.peerPort, plat::PortOf(local));

  CloseRecord("u", 0);
  ASSERT_EQ(plat::SendToSocket(sender, "small", 5, 0, server), 5);
  ASSERT_TRUE(WaitForState("u", 0, 6));
  EXPECT_EQ(RecordAt("u", 0).data, "small");
  CloseRecord("u", 0);
  plat::CloseSocket(sender);
}

TEST_P(Server, CloseEndsTheListenerAndItsConnections) {
  const uint16_t port = OpenServer("s", 2);
  Client waiting(port);
  waiting.Send("GET /open");  // its receive thread waits for the CR
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 1; }, 30s));
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return CountersOf("s").listenerRunning == 0; }, 30s));
  EXPECT_TRUE(waiting.ClosedByServer());
  EXPECT_EQ(CountersOf("s").threadCount, 0);
  EXPECT_EQ(CountersOf("s").isListening, 0);
}

// The detach cancels the listeners' waits; they close their connections and
// end, and after attaching again a new server serves.
TEST_P(Server, DetachEndsListeningServersAndReattachServesAgain) {
  const uint16_t port = OpenServer("s", 2);
  OpenServer("u", 1, {}, true);
  Client waiting(port);
  waiting.Send("GET /open");
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 1; }, 30s));
  host_.DetachHandler();  // returns once the listener threads have ended
  EXPECT_EQ(CountersOf("s").networkThreadCount, 0);
  EXPECT_EQ(CountersOf("s").threadCount, 0);
  EXPECT_EQ(CountersOf("s").isListening, 0);
  EXPECT_TRUE(waiting.ClosedByServer());

  host_.AttachHandler();
  ASSERT_EQ(host_.attachResult(), 0.0);
  // The closed session listens again on a socket of its own.
  const uint16_t again = FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(again)}), 0);
  Client client(again);
  client.Send("GET /again\r");
  ASSERT_TRUE(WaitForState("s", 0, 6));
  EXPECT_EQ(RecordAt("s", 0).data, "GET /again\r");
  CloseRecord("s", 0);
}

// The dispatch of waiting requests to the handler rows (the data fields of
// the rows are the server-settings commands'; here the procedures that run
// and the records' states tell what was dispatched).
TEST_P(Server, RequestGoesToTheRowWhosePatternBeginsIt) {
  LoggingOn();
  const uint16_t port = OpenDispatching("s", 2, {{"GET /a", "OnA"}, {"", "OnDefault"}});
  host_.RegisterProcedure("OnA", [] {});
  host_.RegisterProcedure("OnDefault", [] {});
  Client first(port);
  first.Send("get /a/b?x=1 HTTP/1.1\r\n");
  ASSERT_TRUE(ProceduresRan(1));
  EXPECT_EQ(host_.procedureCalls()[0], "OnA") << "letters compare without case";
  EXPECT_EQ(RecordAt("s", 0).state, 1) << "Dispatched until an answer moves it on";
  EXPECT_EQ(CountersOf("s").dispatchCount, 1);
  const std::string log = directory_.Read("SockwellLog.txt");
  EXPECT_NE(log.find("STEP 3: DispatchRequest for connection number: 1\n"), std::string::npos) << log;
  CloseRecord("s", 0);
}

TEST_P(Server, DataThatMatchesNoPatternGoesToTheEmptyRow) {
  const uint16_t port = OpenDispatching("s", 2, {{"GET /a", "OnA"}, {"", "OnDefault"}});
  Client client(port);
  client.Send("GET /zzz HTTP/1.1\r\n");
  ASSERT_TRUE(ProceduresRan(1));
  EXPECT_EQ(host_.procedureCalls()[0], "OnDefault");
  CloseRecord("s", 0);
}

// One request that no row takes does not stop the server: it is closed and
// the next request is served.
TEST_P(Server, RequestNoRowTakesIsClosedAndTheNextIsServed) {
  const uint16_t port = OpenDispatching("s", 2, {{"GET /a", "OnA"}});
  Client stray(port);
  stray.Send("DELETE /x HTTP/1.1\r\n");
  // Its announcement has been taken in (the refusal runs in it), not only
  // the record's first state before the request came.
  auto announced = [&] {
    for (uint32_t id : host_.deliveredMessages())
      if (id == dataIsWaiting_) return true;
    return false;
  };
  ASSERT_TRUE(host_.PumpUntil(
      [&] { return announced() && CountersOf("s").dispatchCount == 0 && RecordAt("s", 0).state == 0; }, 30s));
  EXPECT_TRUE(stray.ClosedByServer());
  EXPECT_TRUE(host_.procedureCalls().empty());
  Client next(port);
  next.Send("GET /a HTTP/1.1\r\n");
  ASSERT_TRUE(ProceduresRan(1));
  EXPECT_EQ(host_.procedureCalls()[0], "OnA");
  for (int i = 0; i < 2; ++i)
    if (RecordAt("s", i).state == 1) CloseRecord("s", i);
}

TEST_P(Server, LargeRequestBufferIsBackToItsFirstSizeAfterTheHandler) {
  const uint16_t port = OpenDispatching("s", 1, {{"", "OnPost"}});
  int32_t capacityDuring = 0;
  host_.RegisterProcedure("OnPost", [&] { capacityDuring = RecordAt("s", 0).recvCapacity; });
  Client client(port);
  client.Send("POST /big HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'));
  ASSERT_TRUE(ProceduresRan(1));
  EXPECT_GT(capacityDuring, 100000);
  EXPECT_EQ(RecordAt("s", 0).recvCapacity, 32760);
  CloseRecord("s", 0);
}

// A handler that disposes of its own session: nothing of the freed records
// is touched after the procedure.
TEST_P(Server, HandlerThatDisposesOfItsSession) {
  const uint16_t port = OpenDispatching("s", 2, {{"", "Dispose"}});
  int code = -1;
  host_.RegisterProcedure("Dispose", [&] { code = Call("TCP.DisposeSession", {Arg::Ref("s")}); });
  Client client(port);
  client.Send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(host_.PumpUntil([&] { return code != -1; }, 30s));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_P(Server, UdpDatagramsAreDeliveredOneAfterAnother) {
  const uint16_t port = OpenDispatching("u", 1, {{"", "OnDatagram"}}, true);
  plat::SocketHandle sender = plat::OpenSocket(plat::SocketType::Datagram);
  const plat::SocketAddress server = plat::MakeSocketAddress(kLoopback, port);
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(plat::SendToSocket(sender, "ping", 4, 0, server), 4);
    ASSERT_TRUE(ProceduresRan(n));
    ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("u", 0).state == 0; }, 30s)) << "back to Closed";
    EXPECT_EQ(CountersOf("u").dispatchCount, 0);
  }
  plat::CloseSocket(sender);
}

// An accept that fails for want of descriptors or buffers (a peer
// exhausting them) pauses the listener, which then goes on serving.
TEST_P(Server, AcceptThatRunsOutOfResourcesPausesAndGoesOn) {
  LoggingOn();
  const uint16_t port = OpenServer("s", 1);
  const std::vector<std::pair<int32_t, std::string>> failures = {{10024, "Queue empty."}, {10055, "No buffer."}};
  Client first(port);
  first.Send("GET /first\r");
  ASSERT_TRUE(WaitForState("s", 0, 6));
  for (const auto& [code, box] : failures) {
    SCOPED_TRACE(code);
    host_.ClearMessageBoxes();
    // The one record is busy, so the listener makes no socket call until
    // it is given back: the next call counted is its accept.
    plat::faults::FailNthSocketCall(1, code);
    CloseRecord("s", 0);
    // The failed accept shows its box; the client comes after it.
    ASSERT_TRUE(host_.PumpUntil([&] { return !Boxes().empty(); }, 30s));
    Client next(port);
    next.Send("GET /next\r");
    ASSERT_TRUE(WaitForState("s", 0, 6));
    EXPECT_EQ(RecordAt("s", 0).data, "GET /next\r");
    EXPECT_EQ(Boxes(), (std::vector<std::string>{box}));
    EXPECT_EQ(CountersOf("s").isListening, 1);
  }
  plat::faults::ResetFaults();
  CloseRecord("s", 0);
}

// A client that connects and says nothing is let go when the wait for its
// first bytes runs out (6 seconds), with the peek's sentence as the
// connection's last error.
TEST_P(Server, SilentClientIsClosedWhenTheFirstBytesDoNotCome) {
  const uint16_t port = OpenServer("s", 1);
  Client silent(port);
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 1; }, 30s));
  EXPECT_TRUE(silent.ClosedByServer());
  ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).receiving == 0; }, 30s));
  const blockview::Record record = RecordAt("s", 0);
  EXPECT_EQ(record.state, 0);
  EXPECT_EQ(record.errorText, "Recv with MSG_PEEK failed! Unmapped error code.");
  EXPECT_EQ(record.errorCode, 10060);
}

// openssl s_client against a secure server session: the request arrives
// decrypted, after the handshake that the receive thread runs.
TEST_P(Server, SecureSessionReceivesARequestFromOpensslClient) {
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  ASSERT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.pem"))}), 0);
  ASSERT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.key"))}), 0);
  Handlers("s");
  const uint16_t port = FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(port)}), 0);
  // The context is left alone while the session listens.
  EXPECT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref("s"), Arg::Text(pki.Path("other.key"))}), 15);
  EXPECT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref("s"), Arg::Text(pki.Path("rogue.pem"))}), 15);
  // (tlsReady stays: the request below comes over TLS.)
  testsupport::ChildProcess client;
  ASSERT_TRUE(client.Start({"sh", "-c",
                            "printf 'GET /secure HTTP/1.1\\r\\n' | timeout 60 openssl s_client -quiet -ign_eof "
                            "-connect 127.0.0.1:" +
                                std::to_string(port)},
                           (directory_.path() / "s_client.log").string()));
  ASSERT_TRUE(WaitForState("s", 0, 6)) << directory_.Read("s_client.log");
  EXPECT_EQ(RecordAt("s", 0).data, "GET /secure HTTP/1.1\r\n");
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return CountersOf("s").listenerRunning == 0; }, 30s));
  client.Stop();
}

INSTANTIATE_BOTH_BUILDS(Server);

// The command library leaves while a server listens: its threads end before
// its code goes.
class ServerUnload : public testsupport::LibraryTest {};

TEST_P(ServerUnload, UnloadWithAListeningServer) {
  LoadBoth();
  host_.DefineNumber("s", 0);
  ASSERT_EQ(Call("TCP.Idle"), 0);
  const int64_t sockets = plat::LiveSocketCount();
  ASSERT_EQ(Call("TCP.NewSession", {Arg::Ref("s"), Arg::Text(""), Arg::Text(""), Arg::Num(1)}), 0);
  SetUpHandlers(host_, "s", {});
  const uint16_t port = FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(port)}), 0);
  Client waiting(port);
  waiting.Send("GET /open");
  host_.UnloadCommands();
  EXPECT_TRUE(waiting.ClosedByServer());
  waiting.Close();
  EXPECT_EQ(plat::LiveSocketCount(), sockets);
}

INSTANTIATE_BOTH_BUILDS(ServerUnload);

}  // namespace
