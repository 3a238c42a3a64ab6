// A server session under load, through our host in both builds: many
// concurrent loopback clients, each request answered by a host procedure
// with a body that names the request, while other clients misbehave
// (connect and say nothing, close mid-request, reset mid-reply, announce
// more body than they send and stall). Every request is answered exactly
// once with its own body, and at the end the session's counters are back
// and no descriptor or thread is left.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr bool kSmall = servedtest::kInstrumented;
constexpr size_t kBigReply = 1 << 20;

struct Shape {
  int clients;
  int requests;
  int records;
  // Each kind of fault is started this many times while the load runs;
  // a round leaves two clients holding their records.
  int faultRounds;
};

class ServerLoad : public servedtest::ServedTest {
 protected:
  void Run(const Shape& shape);
};

// A record for every client and every held one: the accept thread never
// waits.
TEST_P(ServerLoad, EveryRequestIsAnsweredOnceWhileClientsMisbehave) {
  Run(kSmall ? Shape{16, 2000, 16 + 8, 3} : Shape{64, 20000, 64 + 16, 6});
}

// Fewer records than clients: connections wait in the queue until a record
// is given back, and the held ones do not stop the rest.
TEST_P(ServerLoad, MoreClientsThanRecords) { Run(kSmall ? Shape{8, 400, 8, 2} : Shape{32, 1500, 12, 3}); }

void ServerLoad::Run(const Shape& shape) {
  const int kClients = shape.clients, kRequests = shape.requests, kRecords = shape.records;
  const int kFaultRounds = shape.faultRounds;
  const uint16_t port = OpenServer("s", kRecords, {{"", "OnRequest"}});
  std::map<std::string, int> served;
  int refusedSends = 0;
  int statusRefused = 0;
  host_.DefineNumber("st");
  const std::string big(kBigReply, 'x');
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    ++served[path];
    // A reset client asks for a reply larger than its socket takes, so
    // that it goes away in the middle of it.
    if (Answer(path.rfind("/big/", 0) == 0 ? big : "answer " + path) != 0) ++refusedSends;
    // Asked while the answer goes out, and with the client's last bytes
    // perhaps still on the socket: the status must not make the record
    // DataWaiting again, which would dispatch the request twice (each is
    // counted below). The answer may have ended the connection by now: its
    // id then names nothing (8), whatever the record holds.
    host_.SetNumber("st", 0);
    const int status = Call("TCP.Status", {Arg::Ref("conn"), Arg::Ref("st")});
    if (status != 0 && status != 8) ++statusRefused;
  });

  std::atomic<int> nextRequest{0};
  std::atomic<int> answered{0};
  std::atomic<int> done{0};  // answered or failed
  std::atomic<bool> loadDone{false};
  // The load starts once the first round of faults is in place.
  std::atomic<bool> faultsInPlace{false};
  std::atomic<int> roundsRun{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(failuresLock);
    if (failures.size() < 20) failures.push_back(what);
  };

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int spins = 0; !faultsInPlace && spins < 60000; ++spins) std::this_thread::sleep_for(1ms);
      for (int n = nextRequest++; n < kRequests && !loadDone; n = nextRequest++) {
        const std::string path = "/load/" + std::to_string(n);
        LoopbackClient client(port);
        std::string reply;
        // The request line, then the empty line in a send of its own that
        // may come after the request is complete. The server reads one
        // request per connection: when that empty line is still unread at
        // its close, the close resets the connection after the answer,
        // which then still counts when it came whole.
        const bool sent = client.connected() && client.Send("GET " + path + " HTTP/1.0\r\n") && client.Send("\r\n");
        const bool clean = sent && client.ReadToEnd(&reply);
        if (!sent) {
          fail(path + ": not sent");
        } else if (const std::string body = servedtest::BodyOf(reply); body != "answer " + path) {
          fail(path + ": " + body + (clean ? "" : " (read failed)"));
        } else {
          ++answered;
        }
        ++done;
      }
    });
  }

  // The misbehaving clients, started in rounds while the load runs; the
  // ones that hold a record stay open until the load is over.
  std::vector<std::unique_ptr<LoopbackClient>> holding;
  std::thread faults([&] {
    for (int round = 0; round < kFaultRounds && !loadDone; ++round) {
      // Connects and sends nothing.
      holding.push_back(std::make_unique<LoopbackClient>(port));
      // Announces 1000 bytes of body, sends 3 and stalls.
      auto stall = std::make_unique<LoopbackClient>(port);
      stall->Send("POST /stall/" + std::to_string(round) + " HTTP/1.0\r\nContent-Length: 1000\r\n\r\nabc");
      holding.push_back(std::move(stall));
      {
        // Closes in the middle of its request line.
        LoopbackClient partial(port);
        partial.Send("GET /partial/" + std::to_string(round));
      }
      {
        // A small receive buffer, so the reply is still going out when
        // the reset comes.
        LoopbackClient reset(port, 4096);
        if (!reset.Send("GET /big/" + std::to_string(round) + " HTTP/1.0\r\n\r\n") || !reset.ReadOneAndReset())
          fail("reset client " + std::to_string(round) + " got no reply");
      }
      ++roundsRun;
      faultsInPlace = true;
      // The next round after a share of the load has been answered.
      const int mark = (round + 1) * kRequests / (kFaultRounds + 1);
      for (int spins = 0; answered < mark && !loadDone && spins < 60000; ++spins) std::this_thread::sleep_for(1ms);
    }
  });

  const bool finished = host_.PumpUntil([&] { return done >= kRequests; }, 110s);
  loadDone = true;
  // The fault thread may still wait for its reset client's first byte,
  // which this thread's pumping brings.
  std::atomic<bool> faultsJoined{false};
  std::thread joiner([&] {
    faults.join();
    faultsJoined = true;
  });
  host_.PumpUntil([&] { return faultsJoined.load(); }, 60s);
  joiner.join();
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(answered.load(), kRequests);

  // Each load request reached the procedure once; each reset client's too.
  int loadServed = 0;
  for (const auto& [path, times] : served) {
    EXPECT_EQ(times, 1) << path;
    if (path.rfind("/load/", 0) == 0) ++loadServed;
    EXPECT_TRUE(path.rfind("/load/", 0) == 0 || path.rfind("/big/", 0) == 0) << "dispatched: " << path;
  }
  EXPECT_EQ(loadServed, kRequests);
  EXPECT_GE(roundsRun.load(), 1);
  EXPECT_EQ(static_cast<int>(served.size()) - loadServed, roundsRun.load()) << "one reset client a round";
  EXPECT_EQ(refusedSends, 0);
  EXPECT_EQ(statusRefused, 0);

  // The stalling and silent clients go; their receive threads see the close
  // and give their records back.
  holding.clear();
  EXPECT_TRUE(host_.PumpUntil(
      [&] {
        const blockview::Counters c = CountersOf("s");
        if (c.threadCount != 0 || c.dispatchCount != 0 || c.busyCount != 0) return false;
        for (int i = 0; i < kRecords; ++i)
          if (RecordAt("s", i).state != 0) return false;
        return true;
      },
      30s));
  const blockview::Counters counters = CountersOf("s");
  EXPECT_EQ(counters.threadCount, 0);
  EXPECT_EQ(counters.dispatchCount, 0);
  EXPECT_EQ(counters.busyCount, 0);
  EXPECT_EQ(counters.isListening, 1) << "still serving";
  for (int i = 0; i < kRecords; ++i) {
    const blockview::Record record = RecordAt("s", i);
    EXPECT_EQ(record.state, 0) << i;
    EXPECT_EQ(record.socket, -1) << i;
    EXPECT_EQ(record.receiving, 0) << i;
  }
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(ServerLoad);

}  // namespace
