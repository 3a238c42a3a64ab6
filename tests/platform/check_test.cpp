#include "platform/check.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/threads.h"

namespace {

// The death tests run in a child that starts afresh, so that threads of the
// parent (and of TSan) cannot hold a lock the child needs.
class PlatformCheckDeathTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(SOCKWELL_NO_CHECKS)
    GTEST_SKIP() << "checks are compiled out";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

int Twice(int value) { return value * 2; }

TEST_F(PlatformCheckDeathTest, FailedCheckNamesTheConditionAndAborts) {
  SOCK_CHECK(Twice(2) == 4);  // a check that holds does nothing
  EXPECT_DEATH(SOCK_CHECK(Twice(2) == 5), "check_test\\.cpp:.*: check failed: Twice\\(2\\) == 5");
}

// These break the lock's rules on purpose; the analysis would refuse them.
void LeaveFreeLock() SOCK_NO_THREAD_SAFETY_ANALYSIS {
  plat::SpinLock lock;
  lock.Leave();
}

void Leave(plat::SpinLock* lock) SOCK_NO_THREAD_SAFETY_ANALYSIS { lock->Leave(); }

void LeaveFromAnotherThread() SOCK_NO_THREAD_SAFETY_ANALYSIS {
  plat::SpinLock lock;
  lock.Enter();
  std::thread(Leave, &lock).join();
}

void EnterTwice() SOCK_NO_THREAD_SAFETY_ANALYSIS {
  plat::SpinLock lock;
  lock.Enter();
  lock.Enter();
}

TEST_F(PlatformCheckDeathTest, SpinLockIsReleasedOnlyByItsHolder) {
  EXPECT_DEATH(LeaveFreeLock(), "check failed: heldByCaller");
  EXPECT_DEATH(LeaveFromAnotherThread(), "check failed: heldByCaller");
}

TEST_F(PlatformCheckDeathTest, SpinLockEnteredAgainByItsHolderFailsInsteadOfHanging) {
  EXPECT_DEATH(EnterTwice(), "check failed: word_.load");
}

}  // namespace
