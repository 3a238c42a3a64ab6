#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/support/test_system.h"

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

TEST(PlatformThreads, StackSettingTextIsClampedAndOtherTextGivesTheDefault) {
  struct Case {
    const char* text;
    size_t bytes;
  };
  const Case cases[] = {
      {nullptr, plat::kDefaultThreadStack},
      {"", plat::kDefaultThreadStack},
      {"256", 256 * 1024},
      {"1024", 1024 * 1024},
      {"64", 64 * 1024},
      {"63", 64 * 1024},
      {"0", 64 * 1024},
      {"8192", 8192 * 1024},
      {"8193", 8192 * 1024},
      {"99999999999999999999999", 8192 * 1024},  // saturates, never wraps
      {"-128", plat::kDefaultThreadStack},
      {"128k", plat::kDefaultThreadStack},
      {" 128", plat::kDefaultThreadStack},
      {"big", plat::kDefaultThreadStack},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ThreadStackOfText(c.text), c.bytes) << (c.text ? c.text : "(null)");
}

// The stack asked for is the least a thread gets (instrumented builds give
// more, and the size is rounded up to whole pages).
TEST(PlatformThreads, ThreadsGetAtLeastTheStackAskedFor) {
  for (const char* kilobytes : {"64", "256", "2048"}) {
    const size_t asked = plat::ThreadStackOfText(kilobytes);
    std::atomic<size_t> seen{0};
    plat::ThreadHandle thread = plat::StartThread(
        [](void* raw) { static_cast<std::atomic<size_t>*>(raw)->store(plat::CurrentThreadStackSize()); }, &seen, asked);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(plat::WaitForThread(thread, kBoundMs));
    plat::CloseThread(thread);
    EXPECT_GE(seen.load(), asked) << kilobytes;
  }
}

// Threads of a group that wait for a gate, so the test decides when they
// end.
struct GroupGate {
  std::atomic<bool> open{false};
  std::atomic<int> ended{0};
};

void WaitAtGate(void* raw) {
  auto* gate = static_cast<GroupGate*>(raw);
  for (uint32_t start = plat::TickCount(); !gate->open && plat::TickCount() - start < kBoundMs;)
    plat::SleepMilliseconds(1);
  gate->ended.fetch_add(1);
}

TEST(PlatformThreads, GroupWaitJoinsEveryThreadAndTimesOutWhileOneRuns) {
  plat::ThreadGroupHandle group = plat::CreateThreadGroup();
  ASSERT_NE(group, nullptr);
  GroupGate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(plat::StartGroupThread(group, WaitAtGate, &gate, 64 * 1024));
  EXPECT_EQ(plat::ThreadGroupSize(group), 3u);
  // Running threads: the wait times out, they stay in the group, and the
  // group cannot be freed under them.
  EXPECT_FALSE(plat::WaitForThreadGroup(group, 0));
  EXPECT_EQ(plat::ThreadGroupSize(group), 3u);
  EXPECT_FALSE(plat::CloseThreadGroup(group));
  gate.open = true;
  EXPECT_TRUE(plat::WaitForThreadGroup(group, kBoundMs));
  EXPECT_EQ(gate.ended.load(), 3);
  EXPECT_EQ(plat::ThreadGroupSize(group), 0u);
  EXPECT_TRUE(plat::WaitForThreadGroup(group, 0));  // nothing left: at once
  EXPECT_TRUE(plat::CloseThreadGroup(group));
}

// A long-running server starts a thread per connection: the group holds
// the handles of live threads only, however many have come and gone.
TEST(PlatformThreads, GroupJoinsEndedThreadsWhenTheNextStarts) {
  plat::ThreadGroupHandle group = plat::CreateThreadGroup();
  ASSERT_NE(group, nullptr);
  std::atomic<int> runs{0};
  auto body = [](void* raw) { static_cast<std::atomic<int>*>(raw)->fetch_add(1); };
  constexpr int kThreads = 200;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(plat::StartGroupThread(group, body, &runs, 64 * 1024));
    // The start has joined every thread that had ended before it: only
    // the new one is held.
    EXPECT_EQ(plat::ThreadGroupSize(group), 1u);
    for (uint32_t start = plat::TickCount();
         plat::ThreadGroupRunning(group) != 0 && plat::TickCount() - start < kBoundMs;)
      plat::SleepMilliseconds(0);
    ASSERT_EQ(plat::ThreadGroupRunning(group), 0u);
  }
  EXPECT_TRUE(plat::WaitForThreadGroup(group, kBoundMs));
  EXPECT_EQ(runs.load(), kThreads);
  EXPECT_TRUE(plat::CloseThreadGroup(group));
}

TEST(PlatformThreads, InjectedStartFailureFailsThatStartOnly) {
  plat::ThreadGroupHandle group = plat::CreateThreadGroup();
  ASSERT_NE(group, nullptr);
  std::atomic<int> runs{0};
  auto body = [](void* raw) { static_cast<std::atomic<int>*>(raw)->fetch_add(1); };
  plat::faults::FailNthThreadStart(2);
  EXPECT_TRUE(plat::StartGroupThread(group, body, &runs));
  EXPECT_FALSE(plat::StartGroupThread(group, body, &runs));
  EXPECT_TRUE(plat::StartGroupThread(group, body, &runs));
  plat::faults::FailNthThreadStart(1);
  EXPECT_EQ(plat::StartThread(body, &runs), nullptr);
  plat::faults::FailNthThreadStart(1);
  EXPECT_FALSE(plat::StartDetachedThread(body, &runs));
  EXPECT_TRUE(plat::WaitForThreadGroup(group, kBoundMs));
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(plat::CloseThreadGroup(group));
  plat::faults::ResetFaults();
}

TEST(PlatformThreads, GroupRefusesWhatCannotStart) {
  plat::ThreadGroupHandle group = plat::CreateThreadGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(plat::StartGroupThread(group, nullptr, nullptr));
  EXPECT_FALSE(plat::StartGroupThread(nullptr, WaitAtGate, nullptr));
  EXPECT_EQ(plat::ThreadGroupSize(group), 0u);
  EXPECT_TRUE(plat::WaitForThreadGroup(nullptr, 0));
  EXPECT_TRUE(plat::CloseThreadGroup(group));
}

// Enters twice on purpose, which the thread-safety analysis rightly calls a
// double acquire of an ordinary lock.
void EnterTwiceThenLetAnotherThreadIn() SOCK_NO_THREAD_SAFETY_ANALYSIS {
  plat::CriticalSection section;
  section.Enter();
  section.Enter();
  std::atomic<bool> inside{false};
  std::thread other([&] {
    plat::ScopedLock<plat::CriticalSection> guard(section);
    inside = true;
  });
  section.Leave();
  EXPECT_FALSE(inside);  // still held once
  section.Leave();
  other.join();
  EXPECT_TRUE(inside);
}

TEST(PlatformThreads, CriticalSectionIsRecursiveAndExcludesOthers) { EnterTwiceThenLetAnotherThreadIn(); }

TEST(PlatformThreads, ThreadNumbersAreSmallUniqueAndStable) {
  const int32_t mine = plat::CurrentThreadNumber();
  EXPECT_GT(mine, 0);
  EXPECT_EQ(plat::CurrentThreadNumber(), mine);

  // Eight threads alive at once get eight different numbers, none of them
  // the main thread's.
  constexpr int kThreads = 8;
  std::atomic<int32_t> numbers[kThreads];
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      numbers[t] = plat::CurrentThreadNumber();
      arrived.fetch_add(1);
      for (uint32_t start = plat::TickCount(); arrived < kThreads && plat::TickCount() - start < kBoundMs;)
        std::this_thread::yield();
      EXPECT_EQ(plat::CurrentThreadNumber(), numbers[t].load());  // stable for the thread's life
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> distinct{mine};
  for (const auto& number : numbers) {
    EXPECT_GT(number.load(), 0);
    distinct.insert(number.load());
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads + 1});

  // Numbers of ended threads are given out again, so a new thread's number
  // stays within what was ever in use.
  int32_t later = 0;
  std::thread([&] { later = plat::CurrentThreadNumber(); }).join();
  EXPECT_GT(later, 0);
  EXPECT_LE(later, *distinct.rbegin());
}

TEST(PlatformThreads, SpinLockExcludesOthersAndRecordsItsHolder) {
  plat::SpinLock lock;
  EXPECT_EQ(lock.Holder(), 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  int64_t total = 0;  // guarded by lock; plain on purpose, so that TSan sees any overlap
  std::atomic<int> holderMismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        plat::ScopedLock<plat::SpinLock> guard(lock);
        if (lock.Holder() != plat::CurrentThreadNumber()) holderMismatches.fetch_add(1);
        ++total;
        // Now and then hold it long enough that the others reach the
        // sleeping part of their wait.
        if (i % 500 == 0) plat::SleepMilliseconds(2);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(total, int64_t{kThreads} * kRounds);
  EXPECT_EQ(holderMismatches.load(), 0);
  EXPECT_EQ(lock.Holder(), 0);
}

TEST(PlatformThreads, SpinLockWaiterSleepsWhileTheLockIsHeld) {
  // The process's CPU time over a long hold: the holder sleeps, so what is
  // used is the waiter's. A waiter that spun would use about the whole hold;
  // one that sleeps uses a small part of it, however loaded the machine.
  constexpr uint32_t kHoldMs = 300;
  plat::SpinLock lock;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    plat::ScopedLock<plat::SpinLock> guard(lock);
    held = true;
    plat::SleepMilliseconds(kHoldMs);
  });
  for (uint32_t start = plat::TickCount(); !held && plat::TickCount() - start < kBoundMs;) std::this_thread::yield();
  const double cpuBefore = testsupport::ProcessCpuMilliseconds();
  const uint32_t wallBefore = plat::TickCount();
  { plat::ScopedLock<plat::SpinLock> guard(lock); }
  const double cpuMs = testsupport::ProcessCpuMilliseconds() - cpuBefore;
  const uint32_t waitedMs = plat::TickCount() - wallBefore;
  holder.join();
  EXPECT_LT(cpuMs, waitedMs / 2.0) << "waited " << waitedMs << " ms";
}

TEST(PlatformThreads, SpinLockTryEnterFailsWhileAnotherHoldsIt) {
  plat::SpinLock lock;
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    plat::ScopedLock<plat::SpinLock> guard(lock);
    held = true;
    for (uint32_t start = plat::TickCount(); !done && plat::TickCount() - start < kBoundMs;) plat::SleepMilliseconds(1);
  });
  for (uint32_t start = plat::TickCount(); !held && plat::TickCount() - start < kBoundMs;) plat::SleepMilliseconds(1);
  ASSERT_TRUE(held);
  EXPECT_FALSE(lock.TryEnter());
  EXPECT_NE(lock.Holder(), plat::CurrentThreadNumber());
  done = true;
  holder.join();
  if (lock.TryEnter()) {
    EXPECT_EQ(lock.Holder(), plat::CurrentThreadNumber());
    lock.Leave();
  } else {
    ADD_FAILURE() << "a free spin lock refused TryEnter";
  }
  EXPECT_EQ(lock.Holder(), 0);
}

// The instrumented lanes run fewer rounds: their atomics cost many times
// the plain build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kEventRounds = 2000;
#else
constexpr int kEventRounds = 20000;
#endif

TEST(PlatformThreads, AutoResetEventKeepsOneSetForTheNextWait) {
  plat::AutoResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  // Sets before a wait count as one, and the wait that takes it resets it.
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(20));
  // Nothing set: the timed wait ends by itself, and a later Set is still
  // taken by the next wait.
  EXPECT_FALSE(event.Wait(20));
  event.Set();
  EXPECT_TRUE(event.Wait(kBoundMs));
}

TEST(PlatformThreads, AutoResetEventWakesAThreadThatWaitsForever) {
  plat::AutoResetEvent event;
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = event.Wait(plat::kWaitForever); });
  // Set again until the waiter is out, so a waiter that had not begun to
  // wait at the first Set does not make the test depend on it.
  for (uint32_t start = plat::TickCount(); !woken && plat::TickCount() - start < kBoundMs;) {
    plat::SleepMilliseconds(5);
    event.Set();
  }
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(PlatformThreads, AutoResetEventLosesNoWakeBetweenTwoThreads) {
  // Ping-pong: every Set has exactly one wait to end, so a lost wake shows
  // as a wait that runs into its bound.
  plat::AutoResetEvent ping, pong;
  std::atomic<int> missed{0};
  std::thread other([&] {
    for (int i = 0; i < kEventRounds; ++i) {
      if (!ping.Wait(kBoundMs)) {
        missed.fetch_add(1);
        return;
      }
      pong.Set();
    }
  });
  for (int i = 0; i < kEventRounds && missed.load() == 0; ++i) {
    ping.Set();
    if (!pong.Wait(kBoundMs)) missed.fetch_add(1);
  }
  other.join();
  EXPECT_EQ(missed.load(), 0);
}

TEST(PlatformThreads, AutoResetEventWaiterSeesWhatEverySetterAnnounced) {
  // The listener's pattern: setters change something, then Set; the waiter
  // wakes, looks, and waits again while there is more to come. Since every
  // change is followed by a Set, the waiter never waits in vain.
  constexpr int kSetters = 4;
  const int each = kEventRounds / 10;
  plat::AutoResetEvent event;
  std::atomic<int> announced{0};
  std::vector<std::thread> setters;
  for (int t = 0; t < kSetters; ++t) {
    setters.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        announced.fetch_add(1);
        event.Set();
      }
    });
  }
  int timeouts = 0;
  while (announced.load() < kSetters * each && timeouts == 0)
    if (!event.Wait(kBoundMs)) ++timeouts;
  for (std::thread& setter : setters) setter.join();
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(announced.load(), kSetters * each);
}

TEST(PlatformThreads, LocalTimeIsBrokenDownWithOneBasedMonth) {
  testsupport::UseUtcTimeZone();
  const plat::LocalTimeParts parts = plat::LocalTimeOf(951782400 + 3723);  // 2000-02-29 01:02:03
  EXPECT_EQ(parts.year, 2000);
  EXPECT_EQ(parts.month, 2);
  EXPECT_EQ(parts.day, 29);
  EXPECT_EQ(parts.hour, 1);
  EXPECT_EQ(parts.minute, 2);
  EXPECT_EQ(parts.second, 3);
  EXPECT_NEAR(static_cast<double>(plat::CalendarTime()), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(PlatformThreads, CalendarTimeOfLocalNormalisesPastTheMonthsEnd) {
  testsupport::UseUtcTimeZone();
  // 2000-02-30 is 2000-03-01.
  EXPECT_EQ(plat::CalendarTimeOfLocal({2000, 2, 30, 0, 0, 0}), 951782400 + 86400);
  EXPECT_EQ(plat::CalendarTimeOfLocal({2000, 2, 29, 1, 2, 3}), 951782400 + 3723);
  const int64_t now = plat::CalendarTime();
  const plat::LocalTimeParts parts = plat::LocalTimeOf(now);
  EXPECT_EQ(plat::CalendarTimeOfLocal(parts), now);
}

}  // namespace
