// The order in which a server session hands its waiting requests to the
// handler: in turn from the record dispatched last, so that a request that
// arrives later in a lower record does not pass one already waiting.
// Through our host in both builds, with loopback clients and TCP.SendData
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/threads.h"
#include "tests/net/server_fixture.h"
#include "tests/support/loopback_client.h"

namespace {

using host::Arg;
using nettest::FreePort;
using nettest::kLoopback;
using namespace std::chrono_literals;

constexpr int32_t kClosed = 0;
constexpr int32_t kDataWaiting = 6;

// The test's one session is "s".
class DispatchOrder : public nettest::ServerTest {
 protected:
  blockview::Record RecordAt(int index) { return ServerTest::RecordAt("s", index); }
  blockview::Counters Counters() { return CountersOf("s"); }
  // Waits without pumping the host's messages, so nothing is dispatched
  // meanwhile; bounded.
  bool WaitUnpumped(int index, int32_t state) {
    for (int i = 0; i < 3000; ++i) {
      if (RecordAt(index).state == state) return true;
      plat::SleepMilliseconds(10);
    }
    return false;
  }
};

TEST_P(DispatchOrder, LaterRequestInALowerRecordWaitsForTheEarlierOnes) {
  ASSERT_EQ(NewSession("s", {1}), 0);
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1), Arg::Num(1)}), 0);
  ASSERT_EQ(SetHandlers("s", {{"", "OnRequest"}}), 0);
  // Held back until the first three are in.
  ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(1)}), 0);
  const uint16_t port = FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(3), Arg::Num(port)}), 0);
  host_.DefineText("reply");
  host_.SetText("reply", "HTTP/1.0 200 OK\r\n\r\n");
  // The requests by their number ("GET /n ..."), in the order served.
  std::string served;
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string data = host_.Text("data");
    served += data.size() > 5 ? data[5] : '?';
    EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("reply")}), 0);
  });

  // Three requests waiting, in records 0, 1 and 2 (the accept thread
  // takes the records in turn).
  std::vector<plat::SocketHandle> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(plat::OpenSocket(plat::SocketType::Stream));
    ASSERT_EQ(plat::ConnectSocket(clients.back(), plat::MakeSocketAddress(kLoopback, port)), 0);
    const std::string request = "GET /" + std::to_string(i) + " HTTP/1.0\r\n\r\n";
    ASSERT_EQ(plat::SendSocket(clients.back(), request.data(), static_cast<int32_t>(request.size()), 0),
              static_cast<int32_t>(request.size()));
    ASSERT_TRUE(WaitUnpumped(i, kDataWaiting)) << i;
  }
  ASSERT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(0)}), 0);
  // Request 0 answered and its record closed; maybe request 1 too.
  ASSERT_TRUE(host_.PumpUntil(
      [&] { return !served.empty() && RecordAt(0).state == kClosed && Counters().dispatchCount == 0; }, 30s));
  // Request 3, into record 0 again, while request 2 still waits in record 2.
  clients.push_back(plat::OpenSocket(plat::SocketType::Stream));
  ASSERT_EQ(plat::ConnectSocket(clients.back(), plat::MakeSocketAddress(kLoopback, port)), 0);
  const std::string request = "GET /3 HTTP/1.0\r\n\r\n";
  ASSERT_EQ(plat::SendSocket(clients.back(), request.data(), static_cast<int32_t>(request.size()), 0),
            static_cast<int32_t>(request.size()));
  ASSERT_TRUE(WaitUnpumped(0, kDataWaiting));
  ASSERT_TRUE(host_.PumpUntil([&] { return served.size() == 4 && Counters().threadCount == 0; }, 30s));
  EXPECT_EQ(served, "0123");
  for (plat::SocketHandle client : clients) plat::CloseSocket(client);
  // The buffers of the last sends come back with the "MEMORY CLEANUP"
  // messages still queued.
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("s")}), 0);
  EXPECT_TRUE(host_.PumpUntil([&] { return plat::LiveBlockCount() == blocks_; }, 30s));
}

INSTANTIATE_BOTH_BUILDS(DispatchOrder);

}  // namespace
