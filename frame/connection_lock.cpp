#include "frame/connection_lock.h"

#include "platform/check.h"

namespace frame {

namespace {

constexpr int kSpinsBeforeSleeping = 64;
// Every release sets free_, so a waiter sleeps until one; the bound only
// limits what a wake taken by another waiter costs.
constexpr uint32_t kLockWaitBoundMs = 20;

}  // namespace

int32_t ConnectionLock::Take() {
  const int32_t self = plat::CurrentThreadNumber();
  for (int attempt = 0;; ++attempt) {
    int32_t expected = 0;
    if (holder_.compare_exchange_weak(expected, self, std::memory_order_acquire)) return self;
    if (attempt < kSpinsBeforeSleeping) continue;
    // A release between the try above and this wait has set the event, so
    // the wait ends at once; a wake that finds the lock taken again waits
    // for that holder's release.
    (void)free_.Wait(kLockWaitBoundMs);
  }
}

void ConnectionLock::TakeOver() {
  const int32_t self = plat::CurrentThreadNumber();
  int32_t holder = holder_.load(std::memory_order_acquire);
  SOCK_CHECK(holder != 0);
  // Nobody but the thread handed the lock changes a held word.
  const bool taken = holder_.compare_exchange_strong(holder, self, std::memory_order_acq_rel);
  SOCK_CHECK(taken);
}

void ConnectionLock::Release() { Release(plat::CurrentThreadNumber()); }

void ConnectionLock::Release(int32_t self) {
  // Nobody but the holder changes a held word, so a plain store frees it.
  const bool released = holder_.load(std::memory_order_relaxed) == self;
  SOCK_CHECK(released);
  holder_.store(0, std::memory_order_release);
  // Cheap while no one waits. The record outlives this: only the host's
  // thread frees records, after the session's data threads have ended.
  free_.Set();
}

}  // namespace frame
