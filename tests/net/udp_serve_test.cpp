// A UDP server session answering datagrams end to end, through our host in
// both builds: several loopback senders at once, each datagram delivered to
// the handler procedure once with the sender's address in the call field,
// and answered with TCP.SendUDPData to that address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

// The server takes the next datagram once the last one's record is given
// back; a long run from one sender is record_wake_test.cpp's.
constexpr int kSenders = servedtest::kInstrumented ? 3 : 4;
constexpr int kDatagramsEach = servedtest::kInstrumented ? 10 : 20;

class UdpServe : public servedtest::ServedTest {};

TEST_P(UdpServe, DatagramsAreAnsweredToTheirSenders) {
  ASSERT_EQ(NewSession("u", {1, 0, 0, 1}), 0);
  for (const char* field : {"pattern", "caller", "data"}) host_.DefineText(field);
  host_.DefineNumber("conn");
  host_.DefineList("handlers", {"pattern", "caller"});
  host_.AddRow("handlers", {host::Value::Latin1(""), host::Value::Latin1("OnDatagram")});
  ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("u"), Arg::Ref("handlers"), Arg::Text("pattern"),
                                           Arg::Text("caller"), Arg::Text("conn"), Arg::Text("data")}),
            0);
  const uint16_t port = servedtest::FreePort(plat::SocketType::Datagram);
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("u"), Arg::Num(1), Arg::Num(port), Arg::Num(nettest::kLoopbackIpNumber)}),
            0);
  int delivered = 0;
  std::vector<std::string> badCallers;
  host_.DefineText("answer");
  host_.RegisterProcedure("OnDatagram", [&] {
    ++delivered;
    const std::string caller = host_.Text("caller");
    if (caller.rfind("127.0.0.1:", 0) != 0) {
      badCallers.push_back(caller);
      return;
    }
    host_.SetText("answer", "answer " + host_.Text("data"));
    EXPECT_EQ(Call("TCP.SendUDPData",
                   {Arg::Num(nettest::kLoopbackIpNumber), Arg::Num(std::stoi(caller.substr(10))), Arg::Ref("answer")}),
              0);
  });

  const servedtest::ClientsRun run = RunClients(kSenders, [&](int s, servedtest::WrongAnswers& wrong) {
    plat::SocketHandle socket = servedtest::OpenDatagramClient();
    const plat::SocketAddress server = plat::MakeSocketAddress(servedtest::kLoopback, port);
    for (int n = 0; n < kDatagramsEach; ++n) {
      const std::string text = "d" + std::to_string(s) + "/" + std::to_string(n);
      const std::string answer = servedtest::ExchangeDatagram(socket, server, text);
      if (answer != "answer " + text) {
        wrong.Add(text + ": " + answer);
        break;
      }
    }
    plat::CloseSocket(socket);
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});
  EXPECT_EQ(badCallers, std::vector<std::string>{});
  EXPECT_EQ(delivered, kSenders * kDatagramsEach);
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("u").dispatchCount == 0 && RecordAt("u", 0).state == 0; }, 30s));
  DisposeAndDrain("u");
}

INSTANTIATE_BOTH_BUILDS(UdpServe);

}  // namespace
