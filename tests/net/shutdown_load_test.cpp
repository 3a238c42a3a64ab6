// A server session ended while clients keep it busy, through our host in
// both builds: TCP.Close, TCP.DisposeSession, the event handler's detach
// and the command library's unload, each from the middle of the load
// (between two answers, with requests being received, waiting and being
// sent). Every way ends every thread of the library and closes every
// socket; the clients see answers or closed connections, never a hang.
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

enum class Ending { Close, Dispose, Detach, Unload };

constexpr int kClients = servedtest::kInstrumented ? 8 : 24;
// The session ends after this many answers.
constexpr int kAnswersBeforeEnd = servedtest::kInstrumented ? 100 : 400;

class ShutdownUnderLoad : public servedtest::ServedTest {
 protected:
  void EndWhileBusy(Ending ending) {
    const uint16_t port = OpenServer("s", 16, {{"", "OnRequest"}});
    const int slot = Slot("s");
    void* block = Block();
    int answers = 0;
    host_.RegisterProcedure("OnRequest", [&] {
      ++answers;
      Answer("answer " + RequestPath());
    });

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Bounded: the clients stop soon after the session has ended.
        for (int n = 0; !stop && n < 100000; ++n) {
          const std::string path = "/c" + std::to_string(c) + "/" + std::to_string(n);
          LoopbackClient client(port);
          std::string reply;
          if (!client.connected() || !client.Send("GET " + path + " HTTP/1.0\r\n\r\n") || !client.ReadToEnd(&reply))
            continue;
          // Cut off or refused is fine; someone else's answer is not.
          if (!reply.empty() && reply.find("answer " + path) == std::string::npos &&
              reply.find("answer ") != std::string::npos)
            ++wrong;
        }
      });
    }
    ASSERT_TRUE(host_.PumpUntil([&] { return answers >= kAnswersBeforeEnd; }, 60s));

    switch (ending) {
      case Ending::Close:
        EXPECT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
        break;
      case Ending::Dispose:
        EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("s")}), 0);
        break;
      case Ending::Detach:
        host_.DetachHandler();
        break;
      case Ending::Unload:
        host_.UnloadCommands();
        break;
    }
    stop = true;
    // Joined while this thread pumps, as a host would go on running.
    std::atomic<int> joined{0};
    std::thread joiner([&] {
      for (std::thread& client : clients) client.join();
      joined = 1;
    });
    EXPECT_TRUE(host_.PumpUntil([&] { return joined.load() == 1; }, 90s));
    joiner.join();
    EXPECT_EQ(wrong.load(), 0);

    if (ending == Ending::Unload) {
      // The event handler still holds the shared block, so its counters
      // are there to read.
      const blockview::Counters c = blockview::Of(unicode()).CountersOf(block, slot);
      EXPECT_EQ(c.threadCount, 0);
      EXPECT_EQ(c.listenerRunning, 0);
      EXPECT_EQ(c.networkThreadCount, 0);
      EXPECT_EQ(plat::LiveSocketCount(), sockets_);
      // Nothing for the fixture to dispose of: the commands are gone.
      host_.SetNumber("s", 0);
      LoadCommands();
      EXPECT_EQ(Call("TCP.Idle"), 0);
      EXPECT_TRUE(host_.PumpUntil([&] { return plat::LiveBlockCount() == blocks_; }, 30s))
          << plat::LiveBlockCount() - blocks_ << " blocks left";
      return;
    }
    // (Disposing clears the session field: the slot read at the start.)
    auto counters = [&] { return blockview::Of(unicode()).CountersOf(block, slot); };
    // After TCP.Close the listener thread ends on its own, soon after.
    EXPECT_TRUE(host_.PumpUntil([&] { return counters().listenerRunning == 0; }, 30s));
    const blockview::Counters c = counters();
    EXPECT_EQ(c.threadCount, 0);
    EXPECT_EQ(c.listenerRunning, 0);
    EXPECT_EQ(c.isListening, 0);
    EXPECT_EQ(c.networkThreadCount, 0);
    if (ending == Ending::Detach) {
      EXPECT_EQ(plat::LiveSocketCount(), sockets_);
      host_.AttachHandler();
      ASSERT_EQ(host_.attachResult(), 0.0);
      // Attached again with the command library still loaded, the closed
      // session listens and serves once more.
      const uint16_t again = servedtest::FreePort();
      ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(2), Arg::Num(again)}), 0);
      std::string reply;
      std::atomic<bool> got{false};
      std::thread client([&] {
        LoopbackClient c(again);
        if (c.Send("GET /again HTTP/1.0\r\n\r\n")) c.ReadToEnd(&reply);
        got = true;
      });
      EXPECT_TRUE(host_.PumpUntil([&] { return got.load(); }, 30s));
      client.join();
      EXPECT_EQ(servedtest::BodyOf(reply), "answer /again");
      EXPECT_TRUE(host_.PumpUntil([&] { return counters().threadCount == 0; }, 30s));
    }
    if (ending != Ending::Dispose) {
      EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("s")}), 0);
    }
    EXPECT_TRUE(host_.PumpUntil([&] { return plat::LiveBlockCount() == blocks_; }, 30s))
        << plat::LiveBlockCount() - blocks_ << " blocks left";
  }
};

TEST_P(ShutdownUnderLoad, CloseEndsEverything) { EndWhileBusy(Ending::Close); }
TEST_P(ShutdownUnderLoad, DisposeEndsEverything) { EndWhileBusy(Ending::Dispose); }
TEST_P(ShutdownUnderLoad, DetachEndsEverything) { EndWhileBusy(Ending::Detach); }
TEST_P(ShutdownUnderLoad, UnloadEndsEverything) { EndWhileBusy(Ending::Unload); }

INSTANTIATE_BOTH_BUILDS(ShutdownUnderLoad);

}  // namespace
