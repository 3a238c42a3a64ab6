#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

// Bounds waits for an outcome that must come; never a margin a result
// depends on.
constexpr uint32_t kBoundMs = 30000;

TEST(PlatformThreads, OwnedMutexBelongsToItsCreatorUntilReleased) {
  plat::MutexHandle mutex = plat::CreateOwnedMutex();
  ASSERT_NE(mutex, nullptr);

  std::atomic<bool> released{false};
  std::thread other([&] {
    // The creator holds it, so a timed wait cannot succeed and a foreign
    // release is refused.
    EXPECT_EQ(plat::WaitForMutex(mutex, 0), plat::WaitResult::TimedOut);
    EXPECT_EQ(plat::WaitForMutex(mutex, 20), plat::WaitResult::TimedOut);
    EXPECT_FALSE(plat::ReleaseOwnedMutex(mutex));
    released = true;
    EXPECT_EQ(plat::WaitForMutex(mutex, kBoundMs), plat::WaitResult::Obtained);
    EXPECT_TRUE(plat::ReleaseOwnedMutex(mutex));
  });
  while (!released) std::this_thread::yield();
  EXPECT_TRUE(plat::ReleaseOwnedMutex(mutex));
  other.join();
  EXPECT_FALSE(plat::ReleaseOwnedMutex(mutex));  // no longer the owner
  EXPECT_EQ(plat::WaitForMutex(mutex, 0), plat::WaitResult::Obtained);
  EXPECT_TRUE(plat::ReleaseOwnedMutex(mutex));
  plat::CloseOwnedMutex(mutex);
}

TEST(PlatformThreads, JoinableThreadIsWaitedForUntilItEnds) {
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> ran{false};
  } gate;
  plat::ThreadHandle thread = plat::StartThread(
      [](void* raw) {
        auto* g = static_cast<Gate*>(raw);
        for (uint32_t start = plat::TickCount(); !g->open && plat::TickCount() - start < kBoundMs;)
          plat::SleepMilliseconds(1);
        g->ran = true;
      },
      &gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(plat::WaitForThread(thread, 0));
  gate.open = true;
  EXPECT_TRUE(plat::WaitForThread(thread, kBoundMs));
  EXPECT_TRUE(gate.ran);
  EXPECT_TRUE(plat::WaitForThread(thread, 0));
  plat::CloseThread(thread);
}

TEST(PlatformThreads, DetachedThreadRunsWithItsArgument) {
  std::atomic<int> seen{0};
  ASSERT_TRUE(plat::StartDetachedThread([](void* raw) { static_cast<std::atomic<int>*>(raw)->store(7); }, &seen));
  for (uint32_t start = plat::TickCount(); seen == 0 && plat::TickCount() - start < kBoundMs;)
    plat::SleepMilliseconds(1);
  EXPECT_EQ(seen, 7);
}

TEST(PlatformThreads, CriticalSectionIsRecursiveAndExcludesOthers) {
  plat::CriticalSection section;
  section.Enter();
  section.Enter();
  std::atomic<bool> inside{false};
  std::thread other([&] {
    section.Enter();
    inside = true;
    section.Leave();
  });
  section.Leave();
  EXPECT_FALSE(inside);  // still held once
  section.Leave();
  other.join();
  EXPECT_TRUE(inside);
}

TEST(PlatformThreads, LocalTimeIsBrokenDownWithOneBasedMonth) {
  setenv("TZ", "UTC", 1);
  tzset();
  const plat::LocalTimeParts parts = plat::LocalTimeOf(951782400 + 3723);  // 2000-02-29 01:02:03
  EXPECT_EQ(parts.year, 2000);
  EXPECT_EQ(parts.month, 2);
  EXPECT_EQ(parts.day, 29);
  EXPECT_EQ(parts.hour, 1);
  EXPECT_EQ(parts.minute, 2);
  EXPECT_EQ(parts.second, 3);
  EXPECT_NEAR(static_cast<double>(plat::CalendarTime()), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace
