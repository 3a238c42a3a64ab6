// A handler procedure that answers twice on an auto-closing session, while
// other clients keep the records busy, through our host in both builds: the
// second send waits for the first, then finds the connection closed, or
// the record already holding the next client, and is refused with 8
// without touching that record: every client gets its own answer whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr int kClients = servedtest::kInstrumented ? 3 : 4;
constexpr int kRequestsEach = servedtest::kInstrumented ? 15 : 30;

std::string AnswerFor(const std::string& path) { return "answer " + path + std::string(1 << 20, '.'); }

class DoubleAnswer : public servedtest::ServedTest {};

TEST_P(DoubleAnswer, SecondAnswerNeverReachesAnotherClient) {
  // One record and clients queued for it, so that it is taken by the next
  // client soon after an answer closed it: often while the second send
  // still waits for the first.
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  std::vector<int> secondCodes;
  host_.DefineText("second");
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    EXPECT_EQ(Answer("answer " + path), 0);
    host_.SetText("second", "SECOND answer " + path);
    secondCodes.push_back(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("second")}));
  });

  const servedtest::ClientsRun run = RunClients(kClients, [&](int c, servedtest::WrongAnswers& wrong) {
    for (int n = 0; n < kRequestsEach; ++n) {
      const std::string path = "/c" + std::to_string(c) + "/" + std::to_string(n);
      LoopbackClient client(port);
      std::string reply;
      const bool ok =
          client.connected() && client.Send("GET " + path + " HTTP/1.0\r\n\r\n") && client.ReadToEnd(&reply);
      if (!ok || reply != servedtest::HttpAnswer("answer " + path)) wrong.Add(path + ": " + reply.substr(0, 100));
    }
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});
  EXPECT_EQ(secondCodes, std::vector<int>(kClients * kRequestsEach, 8));
  DisposeOnceSettled("s");
}

// The window made wide: small socket buffers (the chunk size) and a first
// answer of 1 MB to a client that does not read yet keep the second send
// waiting for the lock; when that client reads, the answer ends and the
// queued next client is accepted into the record before the second send
// looks (likely, not certain, in each round; most rounds see it).
TEST_P(DoubleAnswer, SecondSendWaitingWhileTheNextClientTakesTheRecord) {
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}}, true, false, 4096);
  std::vector<int> secondCodes;
  host_.DefineText("second");
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    const bool slowOne = path.rfind("/slow/", 0) == 0;
    EXPECT_EQ(Answer(slowOne ? AnswerFor(path) : "answer " + path), 0);
    if (!slowOne) return;
    host_.SetText("second", "SECOND");
    secondCodes.push_back(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("second")}));
  });
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string slowPath = "/slow/" + std::to_string(round);
    const std::string nextPath = "/next/" + std::to_string(round);
    std::string slowReply, nextReply;
    std::atomic<int> ended{0};
    // The slow client is accepted into the record first; the next one
    // waits in the queue.
    LoopbackClient slow(port, 4096);
    ASSERT_TRUE(slow.Send("GET " + slowPath + " HTTP/1.0\r\n\r\n"));
    LoopbackClient next(port);
    ASSERT_TRUE(next.Send("GET " + nextPath + " HTTP/1.0\r\n\r\n"));
    std::thread reader([&] {
      // Reads only once the second send has had time to start waiting.
      std::this_thread::sleep_for(100ms);
      slow.ReadToEnd(&slowReply);
      next.ReadToEnd(&nextReply);
      ended = 1;
    });
    const bool done = host_.PumpUntil([&] { return ended.load() == 1; }, 60s);
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(slowReply == servedtest::HttpAnswer(AnswerFor(slowPath))) << slowReply.size() << " bytes";
    EXPECT_EQ(nextReply, servedtest::HttpAnswer("answer " + nextPath));
    ASSERT_TRUE(FirstRecordClosed("s"));
  }
  EXPECT_EQ(secondCodes, std::vector<int>(kRounds, 8));
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(DoubleAnswer);

}  // namespace
