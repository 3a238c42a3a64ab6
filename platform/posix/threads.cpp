#include "platform/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/check.h"
#include "platform/common/thread_layer.h"
#include "platform/posix/internal.h"

namespace plat {

namespace {

size_t UsableStackSize(size_t requested) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Instrumented code needs several times the stack of the plain build.
  requested *= 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  requested *= 4;
#endif
#endif
  if (requested < static_cast<size_t>(PTHREAD_STACK_MIN)) requested = PTHREAD_STACK_MIN;
  long page = sysconf(_SC_PAGESIZE);
  size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  return (requested + pageSize - 1) / pageSize * pageSize;
}

void* RunThread(void* raw) {
  auto* start = static_cast<common::ThreadStart*>(raw);
  start->self = static_cast<common::JoinId>(pthread_self());
  common::RunStartedThread(start);
  return nullptr;
}

}  // namespace

size_t CurrentThreadStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  size_t size = 0;
  void* base = nullptr;
  if (pthread_attr_getstack(&attributes, &base, &size) != 0) size = 0;
  pthread_attr_destroy(&attributes);
  return size;
}

// ---- CriticalSection ---------------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= 64, "CriticalSection storage too small");
static_assert(alignof(std::recursive_mutex) <= 16, "CriticalSection storage under-aligned");

namespace {
std::recursive_mutex& MutexIn(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

CriticalSection::CriticalSection() { new (storage_) std::recursive_mutex; }
CriticalSection::~CriticalSection() { MutexIn(storage_).~recursive_mutex(); }
void CriticalSection::Enter() { MutexIn(storage_).lock(); }
void CriticalSection::Leave() { MutexIn(storage_).unlock(); }

static_assert(kWaitForever == 0xFFFFFFFFu, "posix::WaitFor takes the same value for no limit");

// ---- Thread numbers ------------------------------------------------------------

namespace {

// The numbers in use; a thread takes the smallest free one when it first
// asks and gives it back when it ends.
class ThreadNumbers {
 public:
  int32_t Take() {
    std::lock_guard<std::mutex> guard(lock_);
    size_t free = 0;
    while (free < inUse_.size() && inUse_[free]) ++free;
    if (free == inUse_.size()) inUse_.push_back(true);
    inUse_[free] = true;
    return static_cast<int32_t>(free) + 1;
  }
  void Give(int32_t number) {
    std::lock_guard<std::mutex> guard(lock_);
    inUse_[static_cast<size_t>(number) - 1] = false;
  }

 private:
  std::mutex lock_;
  std::vector<bool> inUse_;  // guarded by lock_; entry i is number i + 1
};

ThreadNumbers& Numbers() {
  // Never destroyed: threads may end (and give their number back) while the
  // process exits.
  static ThreadNumbers* numbers = new ThreadNumbers;
  return *numbers;
}

// The calling thread's number, taken on first use and given back by the
// destructor when the thread ends.
struct ThreadNumber {
  const int32_t value = Numbers().Take();
  ~ThreadNumber() { Numbers().Give(value); }
};

}  // namespace

int32_t CurrentThreadNumber() {
  thread_local const ThreadNumber number;
  return number.value;
}

// ---- OwnedMutex ----------------------------------------------------------------

// A mutex with an owner, as on the original platform: the owner may wait on
// it again (the count nests), only the owner releases, and a waiter obtains
// it once the count is back at 0.
struct OwnedMutex {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;  // guarded by lock; default id = no owner
  uint32_t depth = 0;     // guarded by lock
};

MutexHandle CreateOwnedMutex() {
  auto* mutex = new (std::nothrow) OwnedMutex;
  if (mutex == nullptr) return nullptr;
  mutex->owner = std::this_thread::get_id();
  mutex->depth = 1;
  return mutex;
}

WaitResult WaitForMutex(MutexHandle mutex, uint32_t timeoutMs) {
  if (mutex == nullptr) return WaitResult::Failed;
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex->lock);
  auto free = [&] { return mutex->owner == std::thread::id() || mutex->owner == self; };
  if (!posix::WaitFor(mutex->released, guard, timeoutMs, free)) return WaitResult::TimedOut;
  mutex->owner = self;
  ++mutex->depth;
  return WaitResult::Obtained;
}

bool ReleaseOwnedMutex(MutexHandle mutex) {
  if (mutex == nullptr) return false;
  std::lock_guard<std::mutex> guard(mutex->lock);
  if (mutex->owner != std::this_thread::get_id() || mutex->depth == 0) return false;
  if (--mutex->depth == 0) {
    mutex->owner = std::thread::id();
    mutex->released.notify_all();
  }
  return true;
}

void CloseOwnedMutex(MutexHandle mutex) { delete mutex; }

// ---- Sleeping and clocks ---------------------------------------------------------

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint32_t TickCount() { return static_cast<uint32_t>(posix::MonotonicMilliseconds()); }

// ---- The system's part of platform/common/threads.cpp ---------------------------

namespace common::native {

bool Launch(ThreadStart* start, size_t stackSize, bool detached, JoinId* id) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, UsableStackSize(stackSize));
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int result = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) return false;
  if (id != nullptr) *id = static_cast<JoinId>(thread);
  return true;
}

void Join(JoinId thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

void Detach(JoinId thread) { pthread_detach(static_cast<pthread_t>(thread)); }

size_t SmallestThreadStack() { return static_cast<size_t>(PTHREAD_STACK_MIN); }

namespace {

// A few quick retries, then yields, then sleeps doubling from 50 us to 2 ms.
constexpr uint32_t kSpinAttempts = 64;
constexpr uint32_t kYieldAttempts = 16;
constexpr long kFirstPauseNs = 50'000;
constexpr long kLongestPauseNs = 2'000'000;

void FutexCall(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout) {
  // EINTR, EAGAIN (the word changed) and ETIMEDOUT all send the waiter back
  // to look at the word and its deadline.
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

}  // namespace

void PauseBeforeRetry(uint32_t attempt, SpinPause* pause) {
  if (attempt < kSpinAttempts) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  if (attempt < kSpinAttempts + kYieldAttempts) {
    sched_yield();
    return;
  }
  if (pause->pause == 0) pause->pause = kFirstPauseNs;
  timespec length{0, static_cast<long>(pause->pause)};
  nanosleep(&length, nullptr);
  if (pause->pause < kLongestPauseNs) pause->pause = std::min<int64_t>(pause->pause * 2, kLongestPauseNs);
}

// The word is a futex.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void WaitOnWord(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeoutNs) {
  timespec pause{};
  if (timeoutNs >= 0) {
    pause.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
    pause.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
  }
  FutexCall(word, FUTEX_WAIT_PRIVATE, expected, timeoutNs >= 0 ? &pause : nullptr);
}

void WakeOneOnWord(std::atomic<uint32_t>* word) { FutexCall(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

bool LocalTime(int64_t calendarTime, tm* parts) {
  const time_t seconds = static_cast<time_t>(calendarTime);
  return localtime_r(&seconds, parts) != nullptr;
}

}  // namespace common::native

}  // namespace plat
