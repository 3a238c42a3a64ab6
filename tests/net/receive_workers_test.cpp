// The threads that receive a server's connections, through our host in both
// builds: connections served one after another are received by workers
// that park in between, not by a thread started for each; a parked worker
// ends after its idle time (the ReceiveWorkerIdleMs setting) and when no
// server listens; and every worker has been joined when the command
// library's unload returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/fault_injection.h"
#include "tests/net/server_fixture.h"
#include "tests/support/loopback_client.h"

namespace {

using host::Arg;
using nettest::Client;
using nettest::FreePort;
using nettest::ProcessThreads;
using namespace std::chrono_literals;

class ReceiveWorkers : public nettest::ServerTest {
 protected:
  void TearDown() override {
    NetTest::TearDown();
    testsupport::UnsetEnvironment("SOCKWELL_SETTINGS");
  }
  // A server session `s` with one record (every client lands in record 0)
  // on a free port.
  uint16_t OpenServer() {
    EXPECT_EQ(NewSession("s", {1}), 0);
    blockview::Of(unicode()).StandInHandlers(Block(), Slot("s"), {});
    const uint16_t port = FreePort();
    EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(1), Arg::Num(port)}), 0);
    return port;
  }
  // One request received into record 0, which is then given back.
  void Serve(uint16_t port, int n) {
    Client client(port);
    client.Send("GET /" + std::to_string(n) + "\r");
    ASSERT_TRUE(host_.PumpUntil([&] { return RecordAt("s", 0).state == 6; }, 30s)) << n;
    EXPECT_EQ(RecordAt("s", 0).data, "GET /" + std::to_string(n) + "\r");
    EXPECT_EQ(RecordAt("s", 0).receiving, 0);
    CloseRecord("s", 0);
  }
};

// Served one after another, the connections are received by the few
// workers that park between them: the thread starts do not grow with the
// connections. (Each worker parks a few instructions after it has handed
// its request on, so now and then the next accept may come first and start
// one more; the bound leaves room for that, far below one a connection.)
// With the receive work done, the counters are back at 0.
TEST_P(ReceiveWorkers, SequentialConnectionsStartAFewThreadsNotOneEach) {
  const uint16_t port = OpenServer();
  constexpr int kConnections = 32;
  const int64_t startsBefore = plat::faults::ThreadStartCount();
  for (int n = 0; n < kConnections; ++n) Serve(port, n);
  const int64_t starts = plat::faults::ThreadStartCount() - startsBefore;
  EXPECT_GE(starts, 1);
  EXPECT_LE(starts, kConnections / 4);
  const blockview::Counters counters = CountersOf("s");
  EXPECT_EQ(counters.threadCount, 0);
  EXPECT_EQ(counters.busyCount, 0);
}

// A parked worker ends once its idle time has passed with no connection,
// while the server goes on listening; the next connection starts a worker
// again.
TEST_P(ReceiveWorkers, IdleWorkersEndWhileTheServerListens) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell]\nReceiveWorkerIdleMs=20\n");
  const uint16_t port = OpenServer();
  // The listener thread has started before TCP.OpenServer returns.
  const int listening = ProcessThreads();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int64_t startsBefore = plat::faults::ThreadStartCount();
    for (int n = 0; n < 3; ++n) Serve(port, n);
    EXPECT_GE(plat::faults::ThreadStartCount() - startsBefore, 1) << "the last round's workers have ended";
    EXPECT_TRUE(host_.PumpUntil([&] { return ProcessThreads() == listening; }, 30s))
        << ProcessThreads() << " threads, " << listening << " with only the listener";
  }
}

// With an idle time far longer than the test, the parked workers end as
// the last server closes: none is kept while nothing listens.
TEST_P(ReceiveWorkers, ClosingTheLastServerEndsTheParkedWorkers) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell]\nReceiveWorkerIdleMs=600000\n");
  const int threads = ProcessThreads();
  const uint16_t port = OpenServer();
  for (int n = 0; n < 3; ++n) Serve(port, n);
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  EXPECT_TRUE(host_.PumpUntil([&] { return ProcessThreads() == threads; }, 30s))
      << ProcessThreads() << " threads, " << threads << " before the server";
  const blockview::Counters counters = CountersOf("s");
  EXPECT_EQ(counters.threadCount, 0);
  EXPECT_EQ(counters.busyCount, 0);
}

INSTANTIATE_BOTH_BUILDS(ReceiveWorkers);

// The command library leaves while its server still listens and two
// workers are parked (their idle time far from over): the unload has ended and
// joined it, with every other thread of the library, when it returns.
class ReceiveWorkersAtUnload : public nettest::ServerAtUnloadTest {
 protected:
  void TearDown() override { testsupport::UnsetEnvironment("SOCKWELL_SETTINGS"); }
};

TEST_P(ReceiveWorkersAtUnload, UnloadJoinsTheParkedWorkers) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell]\nReceiveWorkerIdleMs=600000\n");
  // Two records and two clients at once: two workers.
  ASSERT_NO_FATAL_FAILURE(OpenServerToUnload(2));
  {
    Client first(port_), second(port_);
    first.Send("GET /1\r");
    second.Send("GET /2\r");
    auto state = [&](int index) { return blockview::Of(unicode()).RecordAt(block_, slot_, index).state; };
    ASSERT_TRUE(host_.PumpUntil([&] { return state(0) == 6 && state(1) == 6; }, 30s));
    blockview::Of(unicode()).CloseRecord(block_, slot_, 0);
    blockview::Of(unicode()).CloseRecord(block_, slot_, 1);
  }
  host_.UnloadCommands();
  EXPECT_EQ(ProcessThreads(), baselineThreads_);
  EXPECT_EQ(plat::LiveSocketCount(), baselineSockets_);
}

INSTANTIATE_BOTH_BUILDS(ReceiveWorkersAtUnload);

}  // namespace
