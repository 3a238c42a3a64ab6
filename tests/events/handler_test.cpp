// The event handler's attach, routing and timer, through our host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/shared_state.h"
#include "platform/messages.h"
#include "tests/support/library_fixture.h"

namespace {

using namespace std::chrono_literals;

class EventHandler : public testsupport::LibraryTest {
 protected:
  size_t Delivered(uint32_t id) const {
    size_t count = 0;
    for (uint32_t delivered : host_.deliveredMessages()) count += delivered == id;
    return count;
  }
};

TEST_P(EventHandler, TimerPostsRunProcedureEveryPeriod) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell\\Sockherald]\nTimerPeriod=20\n");
  LoadHandler();
  EXPECT_EQ(host_.attachResult(), 0.0);
  const uint32_t runProcedure = plat::RegisterMessage("RUN PROCEDURE");
  EXPECT_TRUE(host_.PumpUntil([&] { return Delivered(runProcedure) >= 3; }, 30s));
  host_.UnloadHandler();  // returns once the timer thread has ended
}

TEST_P(EventHandler, UnknownMessageDoesNothing) {
  LoadHandler();
  const uint32_t other = plat::RegisterMessage("SOMETHING ELSE");
  ASSERT_TRUE(plat::PostWindowMessage(host_.window(), other, 1, 2));
  EXPECT_TRUE(host_.PumpUntil([&] { return Delivered(other) == 1; }, 30s));
  EXPECT_EQ(host_.lastDeliveryResult(), 0);
  EXPECT_TRUE(host_.procedureCalls().empty());
}

TEST_P(EventHandler, DetachWaitsForTheNetworkThreads) {
  LoadHandler();
  auto* state = static_cast<frame::SharedState*>(host_.NamedPointer("SOCKWELL"));
  ASSERT_NE(state, nullptr);
  std::atomic<bool> threadEnded{false};
  state->networkThreadCount.fetch_add(1);
  std::thread listener([&] {
    std::this_thread::sleep_for(50ms);
    threadEnded = true;
    state->networkThreadCount.fetch_sub(1);
  });
  host_.UnloadHandler();
  EXPECT_TRUE(threadEnded) << "detach returned while a network thread was running";
  listener.join();
}

// The handler forgets the block on every detach, also while the command
// library keeps it: the command library may free it next, and a message or
// a second detach must then find nothing to touch.
TEST_P(EventHandler, DetachForgetsTheBlockTheCommandLibraryKeeps) {
  LoadBoth();
  ASSERT_EQ(Call("TCP.Idle"), 0);
  host_.DetachHandler();
  ASSERT_TRUE(host_.HasNamedPointer("SOCKWELL")) << "the command library still holds the block";
  host_.UnloadCommands();
  EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL"));

  const uint32_t dataIsWaiting = plat::RegisterMessage("DATA IS WAITING");
  ASSERT_TRUE(plat::PostWindowMessage(host_.window(), dataIsWaiting, 0, 0));
  EXPECT_TRUE(host_.PumpUntil([&] { return Delivered(dataIsWaiting) == 1; }, 30s));
  host_.DetachHandler();  // a second detach finds no block
  host_.UnloadHandler();
  EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL"));
}

// Detach and attach again while the command library stays loaded: the block
// is found again under its key, WinSock is started again, the listener
// threads may run again and one timer runs.
TEST_P(EventHandler, ReattachWhileTheCommandLibraryStaysServes) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell\\Sockherald]\nTimerPeriod=20\n");
  LoadBoth();
  ASSERT_EQ(Call("TCP.Idle"), 0);
  auto* state = static_cast<frame::SharedState*>(host_.NamedPointer("SOCKWELL"));
  ASSERT_NE(state, nullptr);

  host_.DetachHandler();
  EXPECT_EQ(state->handlerAttached, 0);
  EXPECT_EQ(state->winsockMajor, 0) << "the detach released WinSock";
  // (Fields past the scheduled table differ in layout between the builds,
  // so the timer is seen by what it posts.)
  const uint32_t runProcedure = plat::RegisterMessage("RUN PROCEDURE");
  host_.PumpPending();
  const size_t beforeReattach = Delivered(runProcedure);

  host_.AttachHandler();
  EXPECT_EQ(host_.attachResult(), 0.0);
  EXPECT_EQ(host_.NamedPointer("SOCKWELL"), state) << "the same block, found under its key";
  EXPECT_EQ(state->handlerAttached, 1);
  EXPECT_EQ(state->stopRequested.load(), 0);
  EXPECT_EQ(state->winsockMajor, 1);
  host_.AttachHandler();  // attached already: no second timer
  EXPECT_TRUE(host_.PumpUntil([&] { return Delivered(runProcedure) >= beforeReattach + 2; }, 30s));

  host_.DefineText("version");
  ASSERT_EQ(Call("TCP.Version", {host::Arg::Ref("version")}), 0);
  EXPECT_EQ(host_.Text("version"), "WinSock version: 1.1");
}

INSTANTIATE_BOTH_BUILDS(EventHandler);

}  // namespace
