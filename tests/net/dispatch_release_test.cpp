// The dispatch gate of a server session, end to end through our host in
// both builds: a session hands one request at a time to its procedures, and
// every answer (TCP.SendData, TCP.SendListData) opens the gate again and
// announces it, so that a request which arrived meanwhile is dispatched
// without any further traffic.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/threads.h"
#include "tests/net/served_fixture.h"
#include "tests/support/list_format.h"

namespace {

using host::Arg;
using host::Value;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

enum class AnswerKind { Data, ListData };

struct Pending {
  double connection;
  std::string path;
};

class DispatchRelease : public servedtest::ServedTest {
 protected:
  void SetUp() override {
    ServedTest::SetUp();
    dataIsWaiting_ = plat::RegisterMessage("DATA IS WAITING");
  }

  // A server whose procedure only notes each request; the test answers.
  uint16_t OpenNotingServer() {
    const uint16_t port = OpenServer("s", 4, {{"", "OnRequest"}});
    host_.RegisterProcedure("OnRequest", [&] { pending_.push_back({host_.Number("conn"), RequestPath()}); });
    // The list answer: one column, each cell followed by a line feed.
    testsupport::DefineTextList(host_, "rows", {"cell"});
    testsupport::DefineFormatList(host_);
    testsupport::FillFormatList(host_, {{"cell", "\n"}});
    EXPECT_EQ(Call("TCP.SetListFormat", testsupport::ListFormatArgs("s", "rows")), 0);
    return port;
  }

  // Answers a noted request with a body that names it.
  int AnswerNoted(const Pending& request, AnswerKind kind) {
    host_.DefineNumber("answerConn", request.connection);
    const std::string body = "answer " + request.path + "\n";
    if (kind == AnswerKind::Data) {
      const int code = Answer(body, "answerConn");
      host_.RemoveVariable("answerConn");
      return code;
    }
    host_.ClearList("rows");
    host_.AddRow("rows", {Value::Latin1("answer " + request.path)});
    // The prefix goes out without its last character.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const int code = Call("TCP.SendListData", {Arg::Ref("answerConn"), Arg::Text(head + "#")});
    host_.RemoveVariable("answerConn");
    return code;
  }

  int DeliveredDataIsWaiting() {
    int n = 0;
    for (uint32_t id : host_.deliveredMessages()) n += id == dataIsWaiting_ ? 1 : 0;
    return n;
  }

  uint32_t dataIsWaiting_ = 0;
  std::vector<Pending> pending_;
};

INSTANTIATE_BOTH_BUILDS(DispatchRelease);

class GateAfterAnswer : public DispatchRelease {
 protected:
  // A request arrives while the first is being answered (its DATA IS
  // WAITING is taken in while the gate is shut); answering the first with
  // `kind` must then dispatch it, with no message from any client after.
  void RequestThatArrivedMeanwhileIsDispatched(AnswerKind kind) {
    const uint16_t port = OpenNotingServer();
    LoopbackClient first(port);
    ASSERT_TRUE(first.Send("GET /first HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(host_.PumpUntil([&] { return pending_.size() == 1; }, 30s));
    const int announced = DeliveredDataIsWaiting();
    LoopbackClient second(port);
    ASSERT_TRUE(second.Send("GET /second HTTP/1.0\r\n\r\n"));
    // Its announcement is delivered and finds the gate shut.
    ASSERT_TRUE(host_.PumpUntil([&] { return DeliveredDataIsWaiting() > announced; }, 30s));
    while (host_.PumpPending() > 0) {
    }
    ASSERT_EQ(pending_.size(), 1u) << "one request at a time";
    EXPECT_EQ(CountersOf("s").dispatchCount, 1);

    EXPECT_EQ(AnswerNoted(pending_[0], kind), 0);
    // Only the answer's own messages come now.
    ASSERT_TRUE(host_.PumpUntil([&] { return pending_.size() == 2; }, 30s)) << "the waiting request was not dispatched";
    EXPECT_EQ(pending_[1].path, "/second");
    EXPECT_EQ(AnswerNoted(pending_[1], kind), 0);

    std::string reply;
    EXPECT_TRUE(first.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "answer /first\n");
    reply.clear();
    EXPECT_TRUE(second.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "answer /second\n");
    DisposeAndDrain("s");
  }

  // Two requests wait at once (handlers blocked while they came); once
  // unblocked, the procedure answers each as it is dispatched, and both
  // are answered with no traffic after them.
  void TwoWaitingRequestsAreBothAnswered(AnswerKind kind) {
    const uint16_t port = OpenNotingServer();
    ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(1)}), 0);
    host_.RegisterProcedure("OnRequest", [&] {
      pending_.push_back({host_.Number("conn"), RequestPath()});
      EXPECT_EQ(AnswerNoted(pending_.back(), kind), 0);
    });
    LoopbackClient one(port);
    LoopbackClient two(port);
    ASSERT_TRUE(one.Send("GET /one HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(two.Send("GET /two HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).state == 6 && RecordAt("s", 1).state == 6; }, 30s));
    while (host_.PumpPending() > 0) {
    }
    ASSERT_TRUE(pending_.empty());
    // Unblocking announces once; everything after comes from the answers.
    ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(0)}), 0);
    ASSERT_TRUE(host_.PumpUntil([&] { return pending_.size() == 2; }, 30s)) << pending_.size() << " dispatched";
    std::string reply;
    EXPECT_TRUE(one.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "answer /one\n");
    reply.clear();
    EXPECT_TRUE(two.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "answer /two\n");
    EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("s").dispatchCount == 0; }, 30s));
    DisposeAndDrain("s");
  }
};

// Requests that come in while the host's thread takes no message are
// announced by one "DATA IS WAITING" between them: the pass it asks for
// finds every one of them waiting. They are then all answered.
TEST_P(GateAfterAnswer, RequestsThatWaitTogetherAreAnnouncedOnce) {
  const uint16_t port = OpenNotingServer();
  host_.RegisterProcedure("OnRequest", [&] {
    pending_.push_back({host_.Number("conn"), RequestPath()});
    EXPECT_EQ(AnswerNoted(pending_.back(), AnswerKind::Data), 0);
  });
  ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(1)}), 0);
  while (host_.PumpPending() > 0) {
  }
  const int before = DeliveredDataIsWaiting();
  const int threads = servedtest::ProcessThreads();
  constexpr int kClients = 4;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(clients.back()->Send("GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n"));
  }
  // Every request waiting, and every receive thread gone, so past its post.
  auto allWaiting = [&] {
    for (int i = 0; i < kClients; ++i)
      if (RecordAt("s", i).state != 6) return false;
    return servedtest::ProcessThreads() == threads;
  };
  // Waited for without taking any message in. The first look that sees it
  // is the one that counts: a thread of the process that ends meanwhile
  // would make a second look see one thread too few.
  bool waiting = allWaiting();
  for (int i = 0; i < 3000 && !waiting; ++i) {
    plat::SleepMilliseconds(10);
    waiting = allWaiting();
  }
  ASSERT_TRUE(waiting);
  while (host_.PumpPending() > 0) {
  }
  EXPECT_EQ(DeliveredDataIsWaiting() - before, 1);
  ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(0)}), 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return pending_.size() == kClients; }, 30s)) << pending_.size() << " dispatched";
  for (int i = 0; i < kClients; ++i) {
    std::string reply;
    EXPECT_TRUE(clients[static_cast<size_t>(i)]->ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "answer /" + std::to_string(i) + "\n");
  }
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("s").dispatchCount == 0; }, 30s));
  DisposeAndDrain("s");
}

TEST_P(GateAfterAnswer, SendDataDispatchesTheRequestThatArrivedMeanwhile) {
  RequestThatArrivedMeanwhileIsDispatched(AnswerKind::Data);
}
TEST_P(GateAfterAnswer, SendListDataDispatchesTheRequestThatArrivedMeanwhile) {
  RequestThatArrivedMeanwhileIsDispatched(AnswerKind::ListData);
}
TEST_P(GateAfterAnswer, TwoWaitingRequestsAreBothAnsweredWithSendData) {
  TwoWaitingRequestsAreBothAnswered(AnswerKind::Data);
}
TEST_P(GateAfterAnswer, TwoWaitingRequestsAreBothAnsweredWithSendListData) {
  TwoWaitingRequestsAreBothAnswered(AnswerKind::ListData);
}

INSTANTIATE_BOTH_BUILDS(GateAfterAnswer);

// A client that asks for a 4 MB answer and never reads it holds only its
// own record: the gate opened when the answer was handed to its send
// thread, so the session's next requests are dispatched and answered
// while that answer waits for its reader. Both socket ends are kept small,
// so the answer cannot vanish into the system's buffers.
TEST_P(DispatchRelease, ASlowReaderHoldsOnlyItsOwnRecord) {
  constexpr int kProbes = 5;
  const uint16_t port = OpenServer("s", 8, {{"", "OnRequest"}}, true, false, 4096);
  int bigAnswers = 0;
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    if (path == "/big") {
      EXPECT_EQ(Answer(std::string(4 << 20, 'x')), 0);
      ++bigAnswers;
    } else {
      EXPECT_EQ(Answer("probe " + path + "\n"), 0);
    }
  });
  LoopbackClient slow(port, 4096);
  ASSERT_TRUE(slow.Send("GET /big HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(host_.PumpUntil([&] { return bigAnswers == 1; }, 30s));
  const servedtest::ClientsRun run = RunClients(kProbes, [&](int c, servedtest::WrongAnswers& wrong) {
    LoopbackClient probe(port);
    const std::string path = "/probe" + std::to_string(c);
    std::string reply;
    if (!probe.Send("GET " + path + " HTTP/1.0\r\n\r\n") || !probe.ReadToEnd(&reply))
      wrong.Add(path + ": no answer");
    else if (servedtest::BodyOf(reply) != "probe " + path + "\n")
      wrong.Add(path + ": " + reply);
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{}) << "probes waited behind the slow reader";
  // The slow reader leaves; its send fails and ends.
  slow.Close();
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("s").busyCount == 0; }, 30s));
  DisposeAndDrain("s");
}

}  // namespace
