// A connection id names its record and the connection the record held when
// the id went out, through our host in both builds: host code that keeps an
// id past its connection's end reaches nothing with it, whatever the record
// holds by then; a request's dispatch ends once, whichever way it ends (an
// answer, a deferral, a close without an answer, a datagram handler's
// command); and a record its receive thread owns is left alone by
// TCP.DataAvailable.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/served_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr int kRounds = servedtest::kInstrumented ? 4 : 10;

class RecordIdentity : public servedtest::ServedTest {
 protected:
  // Every command that takes a connection id, given `id`: each must answer
  // 8 and leave the host fields as they were.
  std::vector<int> CommandsWithId(const std::string& id) {
    if (!host_.HasVariable("stale")) host_.DefineText("stale", "stale answer");
    host_.SetNumber("count", -5);
    host_.SetText("got", "untouched");
    host_.SetNumber("st", -5);
    std::vector<int> codes = {
        Call("TCP.SendData", {Arg::Ref(id), Arg::Ref("stale")}),
        Call("TCP.ReadBytes", {Arg::Ref(id), Arg::Ref("got"), Arg::Num(4)}),
        Call("TCP.ReadLine", {Arg::Ref(id), Arg::Ref("got")}),
        Call("TCP.DataAvailable", {Arg::Ref(id), Arg::Ref("count")}),
        Call("TCP.Status", {Arg::Ref(id), Arg::Ref("st")}),
        Call("TCP.DeferSend", {Arg::Ref(id)}),
        Call("TCP.Close", {Arg::Ref(id)}),
    };
    EXPECT_EQ(host_.Number("count"), -5);
    EXPECT_EQ(host_.Text("got"), "untouched");
    EXPECT_EQ(host_.Number("st"), -5);
    return codes;
  }
  // The handler "OnRequest" of the kept-id tests: a request for
  // "/deferred/..." keeps its id in "saved", defers its answer and sets
  // `deferred`; any other request is the next client, in the record the
  // saved id named: what every command does with that id goes into
  // `staleCodes`, then the request is answered "answer <path>".
  void DeferTheFirstOfEachRound(bool* deferred, std::vector<std::vector<int>>* staleCodes) {
    host_.RegisterProcedure("OnRequest", [this, deferred, staleCodes] {
      const std::string path = RequestPath();
      if (path.rfind("/deferred/", 0) == 0) {
        host_.SetNumber("saved", host_.Number("conn"));
        EXPECT_EQ(Call("TCP.DeferSend", {Arg::Ref("conn")}), 0);
        *deferred = true;
        return;
      }
      staleCodes->push_back(CommandsWithId("saved"));
      EXPECT_EQ(Answer("answer " + path), 0);
    });
  }
  // A secure server session on a free port with one record, auto-read and
  // auto-close, its handler rows the one empty pattern to `procedure`.
  uint16_t OpenSecureServer(const std::string& session, const testsupport::TestPki& pki, const std::string& procedure) {
    EXPECT_EQ(NewSession(session, {1, 1}), 0);
    EXPECT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref(session), Arg::Text(pki.Path("server.pem"))}), 0);
    EXPECT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref(session), Arg::Text(pki.Path("server.key"))}), 0);
    EXPECT_EQ(Call("TCP.SetServerModes", {Arg::Ref(session), Arg::Num(1), Arg::Num(1)}), 0);
    for (const char* field : {"pattern", "procedure", "data"})
      if (!host_.HasVariable(field)) host_.DefineText(field);
    if (!host_.HasVariable("conn")) host_.DefineNumber("conn");
    const std::string list = "handlers_" + session;
    host_.DefineList(list, {"pattern", "procedure"});
    host_.AddRow(list, {host::Value::Latin1(""), host::Value::Latin1(procedure)});
    EXPECT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref(session), Arg::Ref(list), Arg::Text("pattern"),
                                             Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    const uint16_t port = servedtest::FreePort();
    EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref(session), Arg::Num(1), Arg::Num(port)}), 0);
    return port;
  }
  void SetUp() override {
    ServedTest::SetUp();
    host_.DefineNumber("saved");
    host_.DefineNumber("count");
    host_.DefineNumber("st");
    host_.DefineText("got");
  }
};

const std::vector<int> kAllRefused(7, 8);

// The handler defers its answer and keeps the id; host code answers later
// and closes the id on an auto-closing session, while the next client waits
// for the record: the close finds the connection ended (8) and the next
// client, in the same record, gets its own answer whole, and the old id
// reaches nothing of it while its request is served.
TEST_P(RecordIdentity, AnIdKeptPastItsConnectionReachesNoNextClient) {
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  // A read that reached a connection it should not waits no longer than this.
  ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("READ"), Arg::Num(5)}), 0);
  bool deferred = false;
  std::vector<std::vector<int>> staleCodes;
  DeferTheFirstOfEachRound(&deferred, &staleCodes);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "/deferred/" + std::to_string(round), next = "/next/" + std::to_string(round);
    deferred = false;
    LoopbackClient a(port);
    ASSERT_TRUE(a.Send("GET " + first + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(host_.PumpUntil([&] { return deferred; }, 30s));
    LoopbackClient b(port);
    ASSERT_TRUE(b.Send("GET " + next + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(Answer("answer " + first, "saved"), 0);
    EXPECT_EQ(Call("TCP.Close", {Arg::Ref("saved")}), 8) << "the answer's close ended the connection";
    std::string replyA, replyB;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      a.ReadToEnd(&replyA);
      b.ReadToEnd(&replyB);
      read = true;
    });
    const bool done = host_.PumpUntil([&] { return read.load(); }, 60s);
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(replyA, servedtest::HttpAnswer("answer " + first));
    EXPECT_EQ(replyB, servedtest::HttpAnswer("answer " + next));
    ASSERT_TRUE(FirstRecordClosed("s"));
    // Given back and free: the id still names nothing.
    EXPECT_EQ(CommandsWithId("saved"), kAllRefused);
  }
  EXPECT_EQ(staleCodes, std::vector<std::vector<int>>(kRounds, kAllRefused));
  DisposeAndDrain("s");
}

// The same over TLS: the saved id of a secure connection reaches neither the
// next client's connection nor its TLS object.
TEST_P(RecordIdentity, ASecureIdKeptPastItsConnectionReachesNoNextClient) {
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  const uint16_t port = OpenSecureServer("s", pki, "OnRequest");
  ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("READ"), Arg::Num(5)}), 0);
  bool deferred = false;
  std::vector<std::vector<int>> staleCodes;
  DeferTheFirstOfEachRound(&deferred, &staleCodes);
  auto request = [&](const std::string& path) {
    return testsupport::CommandOutput("printf 'GET " + path +
                                      " HTTP/1.0\\r\\n\\r\\n' | timeout 30 openssl s_client "
                                      "-quiet -connect 127.0.0.1:" +
                                      std::to_string(port) + " 2>/dev/null");
  };
  constexpr int kSecureRounds = 3;
  for (int round = 0; round < kSecureRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "/deferred/" + std::to_string(round), next = "/next/" + std::to_string(round);
    deferred = false;
    std::string replyA, replyB;
    std::atomic<int> ended{0};
    std::thread a([&] {
      replyA = request(first);
      ++ended;
    });
    const bool served = host_.PumpUntil([&] { return deferred; }, 30s);
    std::thread b([&] {
      replyB = request(next);
      ++ended;
    });
    if (served) {
      EXPECT_EQ(Answer("answer " + first, "saved"), 0);
      EXPECT_EQ(Call("TCP.Close", {Arg::Ref("saved")}), 8) << "the answer's close ended the connection";
    }
    const bool done = host_.PumpUntil([&] { return ended.load() == 2; }, 60s);
    a.join();
    b.join();
    ASSERT_TRUE(served && done);
    EXPECT_EQ(replyA, servedtest::HttpAnswer("answer " + first));
    EXPECT_EQ(replyB, servedtest::HttpAnswer("answer " + next));
    ASSERT_TRUE(FirstRecordClosed("s"));
    EXPECT_EQ(CommandsWithId("saved"), kAllRefused);
  }
  EXPECT_EQ(staleCodes, std::vector<std::vector<int>>(kSecureRounds, kAllRefused));
  DisposeAndDrain("s");
}

// A handler that closes its connection without answering ends its request:
// the session's next request is dispatched.
TEST_P(RecordIdentity, AHandlerThatClosesWithoutAnsweringLetsTheNextRequestIn) {
  const uint16_t port = OpenServer("s", 2, {{"", "OnRequest"}});
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    if (path.rfind("/close/", 0) == 0) {
      EXPECT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
      EXPECT_EQ(host_.Number("conn"), 0);
      return;
    }
    EXPECT_EQ(Answer("answer " + path), 0);
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LoopbackClient closed(port);
    ASSERT_TRUE(closed.Send("GET /close/" + std::to_string(round) + " HTTP/1.0\r\n\r\n"));
    std::string reply, nothing;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      closed.ReadToEnd(&nothing);
      LoopbackClient next(port);
      if (next.Send("GET /next HTTP/1.0\r\n\r\n")) next.ReadToEnd(&reply);
      read = true;
    });
    const bool done = host_.PumpUntil([&] { return read.load(); }, 40s);
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(nothing, "");
    EXPECT_EQ(reply, servedtest::HttpAnswer("answer /next"));
  }
  DisposeOnceSettled("s");
}

// TCP.DeferSend after the answer has given the record back: the connection
// has ended, so the deferral is refused with 8 and the record stays free for
// the next client (it would otherwise be Sending for good).
TEST_P(RecordIdentity, ADeferralAfterTheAnswerLeavesTheRecordInService) {
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  std::vector<int> deferCodes;
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    EXPECT_EQ(Answer("answer " + path), 0);
    if (path != "/first") return;
    // The answer's thread closes the connection and gives the record back.
    for (int i = 0; i < 2000 && RecordAt("s", 0).state != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(RecordAt("s", 0).state, 0);
    deferCodes.push_back(Call("TCP.DeferSend", {Arg::Ref("conn")}));
  });
  for (const std::string path : {"/first", "/second"}) {
    std::string reply;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      LoopbackClient client(port);
      if (client.Send("GET " + path + " HTTP/1.0\r\n\r\n")) client.ReadToEnd(&reply);
      read = true;
    });
    const bool done = host_.PumpUntil([&] { return read.load(); }, 40s);
    reader.join();
    ASSERT_TRUE(done) << path;
    EXPECT_EQ(reply, servedtest::HttpAnswer("answer " + path));
  }
  EXPECT_EQ(deferCodes, std::vector<int>{8});
  EXPECT_TRUE(FirstRecordClosed("s"));
  DisposeAndDrain("s");
}

// A UDP handler that defers, or answers with TCP.SendData (refused: a
// datagram has no connection to send on), ends its dispatch once with the
// command; the server goes on with the next datagrams.
TEST_P(RecordIdentity, ADatagramHandlerThatDefersOrSendsEndsItsDispatchOnce) {
  struct Case {
    const char* command;
    int expected;
  };
  for (const Case& c : {Case{"TCP.DeferSend", 0}, Case{"TCP.SendData", 8}}) {
    SCOPED_TRACE(c.command);
    const std::string session = std::string("u") + (c.expected == 0 ? "d" : "s");
    ASSERT_EQ(NewSession(session, {1, 0, 0, 1}), 0);
    for (const char* field : {"pattern", "caller", "data", "answer"})
      if (!host_.HasVariable(field)) host_.DefineText(field);
    if (!host_.HasVariable("conn")) host_.DefineNumber("conn");
    const std::string list = "handlers_" + session;
    host_.DefineList(list, {"pattern", "caller"});
    host_.AddRow(list, {host::Value::Latin1(""), host::Value::Latin1("OnDatagram")});
    ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref(session), Arg::Ref(list), Arg::Text("pattern"),
                                             Arg::Text("caller"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    const uint16_t port = servedtest::FreePort(plat::SocketType::Datagram);
    ASSERT_EQ(
        Call("TCP.OpenServer", {Arg::Ref(session), Arg::Num(1), Arg::Num(port), Arg::Num(nettest::kLoopbackIpNumber)}),
        0);
    std::vector<int> codes;
    host_.RegisterProcedure("OnDatagram", [&] {
      host_.SetText("answer", "answer " + host_.Text("data"));
      codes.push_back(c.expected == 0 ? Call(c.command, {Arg::Ref("conn")})
                                      : Call(c.command, {Arg::Ref("conn"), Arg::Ref("answer")}));
      const std::string caller = host_.Text("caller");
      EXPECT_EQ(Call("TCP.SendUDPData", {Arg::Num(nettest::kLoopbackIpNumber), Arg::Num(std::stoi(caller.substr(10))),
                                         Arg::Ref("answer")}),
                0);
    });
    const servedtest::ClientsRun run = RunClients(1, [&](int, servedtest::WrongAnswers& wrong) {
      plat::SocketHandle socket = servedtest::OpenDatagramClient();
      const plat::SocketAddress server = plat::MakeSocketAddress(servedtest::kLoopback, port);
      for (int n = 0; n < 3; ++n) {
        const std::string text = "d" + std::to_string(n);
        const std::string answer = servedtest::ExchangeDatagram(socket, server, text);
        if (answer != "answer " + text) wrong.Add(text + ": " + answer);
      }
      plat::CloseSocket(socket);
    });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.wrong, std::vector<std::string>{});
    EXPECT_EQ(codes, std::vector<int>(3, c.expected));
    EXPECT_TRUE(host_.PumpUntil(
        [&] { return CountersOf(session).dispatchCount == 0 && RecordAt(session, 0).state == 0; }, 30s));
    DisposeAndDrain(session);
  }
}

// TCP.DataAvailable on a record whose receive thread is collecting a
// request (the session and the record's number): 0, and the receive
// thread's time-out stays its own, so a client that pauses longer than the
// session's READ time-out in the middle of its request line is still
// answered. Plain and over TLS.
TEST_P(RecordIdentity, DataAvailableLeavesARecordItsReceiveThreadOwnsAlone) {
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    const std::string session = secure ? "t" : "p";
    ASSERT_EQ(NewSession(session, {1, secure ? 1.0 : 0.0}), 0);
    if (secure) {
      ASSERT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref(session), Arg::Text(pki.Path("server.pem"))}), 0);
      ASSERT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref(session), Arg::Text(pki.Path("server.key"))}), 0);
    }
    ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref(session), Arg::Text("READ"), Arg::Num(2)}), 0);
    ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref(session), Arg::Num(1), Arg::Num(1)}), 0);
    for (const char* field : {"pattern", "procedure", "data"})
      if (!host_.HasVariable(field)) host_.DefineText(field);
    if (!host_.HasVariable("conn")) host_.DefineNumber("conn");
    const std::string list = "handlers_" + session;
    host_.DefineList(list, {"pattern", "procedure"});
    host_.AddRow(list, {host::Value::Latin1(""), host::Value::Latin1("OnRequest")});
    ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref(session), Arg::Ref(list), Arg::Text("pattern"),
                                             Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    const uint16_t port = servedtest::FreePort();
    ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref(session), Arg::Num(1), Arg::Num(port)}), 0);
    host_.RegisterProcedure("OnRequest", [&] { EXPECT_EQ(Answer("answer " + RequestPath()), 0); });

    // The request line in three parts: the host asks while the first is
    // in; the last comes 4 s after the second, twice the READ time-out, so
    // the read that waits for it waits by the receive thread's own time-out
    // or fails.
    std::string reply;
    std::atomic<bool> ended{false};
    std::thread client([&] {
      if (secure) {
        reply = testsupport::CommandOutput(
            "(printf 'GET /sl'; sleep 2; printf 'ow'; sleep 4; printf ' HTTP/1.0\\r\\n\\r\\n') | "
            "timeout 30 openssl s_client -quiet -connect 127.0.0.1:" +
            std::to_string(port) + " 2>/dev/null");
      } else {
        LoopbackClient c(port);
        if (c.Send("GET /sl")) {
          std::this_thread::sleep_for(2s);
          if (c.Send("ow")) {
            std::this_thread::sleep_for(4s);
            if (c.Send(" HTTP/1.0\r\n\r\n")) c.ReadToEnd(&reply);
          }
        }
      }
      ended = true;
    });
    // Asked while the first part is in and the thread waits for the rest.
    std::vector<int> codes, counts;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 1500ms) {
      host_.SetNumber("count", 1);
      codes.push_back(Call("TCP.DataAvailable", {Arg::Ref(session), Arg::Ref("count")}));
      counts.push_back(static_cast<int>(host_.Number("count")));
      host_.PumpUntil([] { return false; }, 50ms);
    }
    EXPECT_TRUE(host_.PumpUntil([&] { return ended.load(); }, 60s));
    client.join();
    EXPECT_EQ(codes, std::vector<int>(codes.size(), 0));
    EXPECT_EQ(counts, std::vector<int>(counts.size(), 0)) << "the bytes are the receive thread's";
    EXPECT_EQ(reply, servedtest::HttpAnswer("answer /slow"));
    EXPECT_EQ(RecordAt(session, 0).errorCode, 0) << RecordAt(session, 0).errorText;
    EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf(session).threadCount == 0; }, 30s));
    DisposeAndDrain(session);
  }
}

// TCP.DataAvailable asked over and over while secure clients shake hands,
// wait and leave: each leaving client's receive thread frees its TLS
// object, which the command never reaches (it answers 0 for a record its
// receive thread owns), round after round.
TEST_P(RecordIdentity, DataAvailableWhileSecureClientsComeAndGo) {
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  const uint16_t port = OpenSecureServer("t", pki, "OnRequest");
  host_.RegisterProcedure("OnRequest", [&] { EXPECT_EQ(Answer("answer"), 0); });
  constexpr int kClientRounds = 4;
  std::vector<int> codes;
  for (int round = 0; round < kClientRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> ended{false};
    std::thread client([&] {
      // Connected and silent for a while after the handshake, then gone.
      (void)testsupport::CommandOutput(
          "sleep 0.5 | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1");
      ended = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!(ended.load() && RecordAt("t", 0).state == 0 && CountersOf("t").threadCount == 0) &&
           std::chrono::steady_clock::now() - start < 30s) {
      host_.SetNumber("count", 1);
      codes.push_back(Call("TCP.DataAvailable", {Arg::Ref("t"), Arg::Ref("count")}));
      host_.PumpUntil([] { return false; }, 2ms);
    }
    client.join();
    EXPECT_TRUE(ended.load());
  }
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0));
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("t").threadCount == 0; }, 30s));
  DisposeAndDrain("t");
}

// Large form POSTs while other clients loop on GET: every request is
// answered whole, and nothing of a record (its grown receive buffer among
// them) is freed or shrunk once the record may hold the next client.
TEST_P(RecordIdentity, ALargePostAmongLoopingClientsIsAnsweredWithTheRest) {
  // The grown record is taken by GET clients after the post: many of them
  // at once, so that some answer's thread ends and the next client is in
  // the record before the host's thread has done with the served request.
  constexpr int kClients = 16;
  constexpr int kGetsEach = servedtest::kInstrumented ? 60 : 150;
  constexpr int kPosts = servedtest::kInstrumented ? 2 : 4;
  const size_t postSize = 40u << 20;
  const uint16_t port = OpenServer("s", 8, {{"POST ", "OnPost"}, {"", "OnGet"}});
  host_.RegisterProcedure("OnGet", [&] { EXPECT_EQ(Answer("get " + RequestPath()), 0); });
  host_.RegisterProcedure("OnPost",
                          [&] { EXPECT_EQ(Answer(host_.Text("data").size() > postSize ? "posted" : "cut"), 0); });
  const std::string body = "v=" + std::string(postSize, 'a');
  const servedtest::ClientsRun run = RunClients(kClients + 1, [&](int c, servedtest::WrongAnswers& wrong) {
    if (c == kClients) {
      for (int n = 0; n < kPosts; ++n) {
        const std::string path = "/post/" + std::to_string(n);
        LoopbackClient client(port);
        std::string reply;
        const bool ok = client.connected() &&
                        client.Send("POST " + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body) &&
                        client.ReadToEnd(&reply);
        if (!ok || reply != servedtest::HttpAnswer("posted")) wrong.Add(path + ": " + reply.substr(0, 80));
      }
      return;
    }
    for (int n = 0; n < kGetsEach; ++n) {
      const std::string path = "/g" + std::to_string(c) + "/" + std::to_string(n);
      LoopbackClient client(port);
      std::string reply;
      const bool ok =
          client.connected() && client.Send("GET " + path + " HTTP/1.0\r\n\r\n") && client.ReadToEnd(&reply);
      if (!ok || reply != servedtest::HttpAnswer("get " + path)) wrong.Add(path + ": " + reply.substr(0, 80));
    }
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});
  DisposeOnceSettled("s");
}

// The event handler's detach asks the listener threads to stop; while it
// is detached the server commands are refused (7), and once it is attached
// again a new server serves: no stop request is left over.
TEST_P(RecordIdentity, AServerOpenedAfterTheHandlerCameBackServes) {
  ASSERT_EQ(NewSession("s", {1}), 0);
  ASSERT_EQ(SetHandlers("s", {{"", "OnRequest"}}), 0);
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1), Arg::Num(1)}), 0);
  host_.RegisterProcedure("OnRequest", [&] { EXPECT_EQ(Answer("answer " + RequestPath()), 0); });
  host_.DetachHandler();
  const uint16_t port = servedtest::FreePort();
  EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(1), Arg::Num(port)}), 7);
  host_.AttachHandler();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(1), Arg::Num(port)}), 0);
  std::string reply;
  std::atomic<bool> read{false};
  std::thread reader([&] {
    LoopbackClient client(port);
    if (client.Send("GET /after HTTP/1.0\r\n\r\n")) client.ReadToEnd(&reply);
    read = true;
  });
  const bool done = host_.PumpUntil([&] { return read.load(); }, 40s);
  reader.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(reply, servedtest::HttpAnswer("answer /after"));
  EXPECT_EQ(CountersOf("s").isListening, 1) << "its listener still runs";
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(RecordIdentity);

}  // namespace
