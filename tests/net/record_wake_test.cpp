// The listeners take a record as soon as it is given back, through our
// host in both builds: a UDP server answers a long run of datagrams from
// one sender, each sent once the previous one is answered (quick now; only
// that every one is answered is checked); and a TCP server's accept thread
// leaves the record a handler procedure serves alone until the procedure
// returns, even once its answer has closed it, so that a later command of
// the procedure never reaches the next client.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

constexpr int kDatagrams = servedtest::kInstrumented ? 100 : 300;

// A UDP server session "u" whose one handler row hands every datagram to
// OnDatagram, with the texts "pattern", "caller", "data" and "answer" and
// the number "conn"; its port.
class UdpSequence : public servedtest::ServedTest {
 protected:
  uint16_t OpenUdpServer() {
    EXPECT_EQ(NewSession("u", {1, 0, 0, 1}), 0);
    for (const char* field : {"pattern", "caller", "data", "answer"}) host_.DefineText(field);
    host_.DefineNumber("conn");
    host_.DefineList("handlers", {"pattern", "caller"});
    host_.AddRow("handlers", {host::Value::Latin1(""), host::Value::Latin1("OnDatagram")});
    EXPECT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("u"), Arg::Ref("handlers"), Arg::Text("pattern"),
                                             Arg::Text("caller"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    const uint16_t port = servedtest::FreePort(plat::SocketType::Datagram);
    EXPECT_EQ(
        Call("TCP.OpenServer", {Arg::Ref("u"), Arg::Num(1), Arg::Num(port), Arg::Num(nettest::kLoopbackIpNumber)}), 0);
    return port;
  }
};

TEST_P(UdpSequence, EveryDatagramOfARunIsAnswered) {
  const uint16_t port = OpenUdpServer();
  ASSERT_FALSE(HasFailure());
  int delivered = 0;
  host_.RegisterProcedure("OnDatagram", [&] {
    ++delivered;
    const std::string caller = host_.Text("caller");
    if (caller.rfind("127.0.0.1:", 0) != 0) return;
    host_.SetText("answer", "re " + host_.Text("data"));
    EXPECT_EQ(Call("TCP.SendUDPData",
                   {Arg::Num(nettest::kLoopbackIpNumber), Arg::Num(std::stoi(caller.substr(10))), Arg::Ref("answer")}),
              0);
  });

  std::atomic<int> answered{0};
  std::atomic<bool> finished{false};
  std::string firstWrong;
  std::thread sender([&] {
    plat::SocketHandle socket = servedtest::OpenDatagramClient();
    const plat::SocketAddress server = plat::MakeSocketAddress(servedtest::kLoopback, port);
    for (int n = 0; n < kDatagrams; ++n) {
      const std::string text = "d" + std::to_string(n);
      const std::string answer = servedtest::ExchangeDatagram(socket, server, text);
      if (answer != "re " + text) {
        firstWrong = text + ": " + answer;
        break;
      }
      ++answered;
    }
    plat::CloseSocket(socket);
    finished = true;
  });
  const bool done = host_.PumpUntil([&] { return finished.load(); }, 100s);
  sender.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(firstWrong, "");
  EXPECT_EQ(answered.load(), kDatagrams);
  EXPECT_EQ(delivered, kDatagrams);
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("u").dispatchCount == 0 && RecordAt("u", 0).state == 0; }, 30s));
  DisposeAndDrain("u");
}

// A burst longer than what the server takes in while its procedure runs:
// every datagram reaches the procedure once, in the order sent, with its
// sender, however many wait meanwhile; and a session closed by its
// procedure while datagrams wait ends with nothing of them left.
TEST_P(UdpSequence, ABurstIsDeliveredInOrderAndACloseDropsWhatWaits) {
  constexpr int kBurst = 40;
  const uint16_t port = OpenUdpServer();
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> seen;
  std::vector<std::string> callers;
  bool closeNow = false;
  host_.RegisterProcedure("OnDatagram", [&] {
    seen.push_back(host_.Text("data"));
    callers.push_back(host_.Text("caller"));
    // The first datagram's procedure runs while the rest of the burst
    // comes in behind it.
    if (seen.size() == 1) plat::SleepMilliseconds(200);
    if (closeNow) {
      EXPECT_EQ(Call("TCP.Close", {Arg::Ref("u")}), 0);
    }
  });

  plat::SocketHandle client = servedtest::OpenDatagramClient();
  plat::SocketAddress local;
  plat::GetLocalAddress(client, &local);
  const std::string sender = "127.0.0.1:" + std::to_string(plat::PortOf(local));
  const plat::SocketAddress server = plat::MakeSocketAddress(servedtest::kLoopback, port);
  auto burst = [&](const char* prefix, int count) {
    for (int n = 0; n < count; ++n) {
      const std::string text = prefix + std::to_string(n);
      ASSERT_EQ(plat::SendToSocket(client, text.data(), static_cast<int32_t>(text.size()), 0, server),
                static_cast<int32_t>(text.size()));
    }
  };
  burst("b", kBurst);
  EXPECT_TRUE(host_.PumpUntil([&] { return seen.size() >= static_cast<size_t>(kBurst); }, 30s));
  ASSERT_EQ(seen.size(), static_cast<size_t>(kBurst));
  for (int n = 0; n < kBurst; ++n) {
    EXPECT_EQ(seen[n], "b" + std::to_string(n));
    EXPECT_EQ(callers[n], sender);
  }
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("u").dispatchCount == 0 && RecordAt("u", 0).state == 0; }, 30s));

  // Now the first procedure closes the session while the rest wait.
  seen.clear();
  callers.clear();
  closeNow = true;
  burst("c", kBurst);
  EXPECT_TRUE(host_.PumpUntil([&] { return !seen.empty(); }, 30s));
  // What was taken in but not delivered is gone with the session's socket.
  host_.PumpPending(200ms);
  EXPECT_EQ(seen.size(), 1u);
  plat::CloseSocket(client);
  DisposeAndDrain("u");
}

class ServedRecordHold : public servedtest::ServedTest {};

TEST_P(ServedRecordHold, ProcedureKeepsItsClosedRecordUntilItReturns) {
  // One record, and the next client queued while the first is served.
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  constexpr uint32_t kBoundMs = 30000;
  // How long a procedure gives an accept thread that would wrongly take
  // its record the chance to do so; nothing depends on it when it does not.
  constexpr uint32_t kChanceMs = 50;
  std::vector<int> secondCodes;
  std::vector<int> takenMeanwhile;
  host_.DefineText("second");
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    EXPECT_EQ(Answer("answer " + path), 0);
    // The answer's send thread closes the record.
    for (uint32_t start = plat::TickCount(); plat::TickCount() - start < kBoundMs;) {
      const blockview::Record record = RecordAt("s", 0);
      if (record.state == 0 && record.socket == -1) break;
      plat::SleepMilliseconds(1);
    }
    int taken = 0;
    for (uint32_t start = plat::TickCount(); plat::TickCount() - start < kChanceMs && !taken;) {
      taken = RecordAt("s", 0).state != 0;
      plat::SleepMilliseconds(1);
    }
    takenMeanwhile.push_back(taken);
    host_.SetText("second", "SECOND answer " + path);
    secondCodes.push_back(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("second")}));
  });

  servedtest::LoopbackClient first(port);
  ASSERT_TRUE(first.connected() && first.Send("GET /first HTTP/1.0\r\n\r\n"));
  servedtest::LoopbackClient next(port);
  ASSERT_TRUE(next.connected() && next.Send("GET /next HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(host_.PumpUntil([&] { return secondCodes.size() == 2; }, 100s));
  std::string firstReply, nextReply;
  EXPECT_TRUE(first.ReadToEnd(&firstReply));
  EXPECT_TRUE(next.ReadToEnd(&nextReply));
  EXPECT_EQ(firstReply, servedtest::HttpAnswer("answer /first"));
  EXPECT_EQ(nextReply, servedtest::HttpAnswer("answer /next"));
  EXPECT_EQ(takenMeanwhile, (std::vector<int>{0, 0}));
  EXPECT_EQ(secondCodes, (std::vector<int>{8, 8}));
  EXPECT_TRUE(FirstRecordClosed("s"));
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(UdpSequence);
INSTANTIATE_BOTH_BUILDS(ServedRecordHold);

}  // namespace
