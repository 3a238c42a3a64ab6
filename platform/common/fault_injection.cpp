#include "platform/fault_injection.h"

#include <atomic>

#include "platform/posix/internal.h"

namespace plat {

namespace {

// One armed fault: the number of the call that fails, 0 for none. The call
// numbers come from a counter that every counted call advances, so "the
// n-th from now" is the counter's value at arming plus n. The one call that
// draws the armed number clears it with a compare-and-swap, so a fault
// fires once even when several threads race past it.
class CallFault {
 public:
  // The argument of the failing call, written before `failAt_` is armed and
  // read after it is seen armed.
  void Arm(int64_t n, int32_t code) {
    code_.store(code, std::memory_order_relaxed);
    failAt_.store(n > 0 ? count_.load(std::memory_order_relaxed) + n : 0, std::memory_order_release);
  }
  void Disarm() { failAt_.store(0, std::memory_order_release); }
  int64_t Count() const { return count_.load(std::memory_order_relaxed); }

  // Counts one call; true when it is the one to fail.
  bool Due() {
    const int64_t number = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t armed = failAt_.load(std::memory_order_acquire);
    return armed != 0 && armed == number &&
           failAt_.compare_exchange_strong(armed, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
  }
  int32_t Code() const { return code_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> failAt_{0};
  std::atomic<int32_t> code_{0};
};

CallFault allocationFault;
CallFault socketFault;
CallFault threadFault;
std::atomic<bool> socketStartFails{false};

}  // namespace

namespace faults {

void FailNthAllocation(int64_t n) { allocationFault.Arm(n, 0); }
int64_t AllocationCount() { return allocationFault.Count(); }

void FailNthSocketCall(int64_t n, int32_t winsockError) { socketFault.Arm(n, winsockError); }
int64_t SocketCallCount() { return socketFault.Count(); }

void FailNthThreadStart(int64_t n) { threadFault.Arm(n, 0); }
int64_t ThreadStartCount() { return threadFault.Count(); }

void FailSocketStart(bool fail) { socketStartFails.store(fail, std::memory_order_relaxed); }

void ResetFaults() {
  allocationFault.Disarm();
  socketFault.Disarm();
  threadFault.Disarm();
  socketStartFails.store(false, std::memory_order_relaxed);
}

}  // namespace faults

namespace posix {

bool AllocationFaultDue() { return allocationFault.Due(); }

bool SocketFaultDue() {
  if (!socketFault.Due()) return false;
  Fail(socketFault.Code());
  return true;
}

bool ThreadStartFaultDue() { return threadFault.Due(); }

bool SocketStartFaultDue() { return socketStartFails.load(std::memory_order_relaxed); }

}  // namespace posix

}  // namespace plat
