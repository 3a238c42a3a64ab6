// The event handler's attach, routing and timer, through our host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/shared_state.h"
#include "platform/messages.h"
#include "support/library_fixture.h"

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
  testsupport::UseSettings(directory_.path() / "settings.ini",
                           "[SOFTWARE\\Sockwell\\Sockherald]\nTimerPeriod=20\n");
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

INSTANTIATE_BOTH_BUILDS(EventHandler);

}  // namespace
