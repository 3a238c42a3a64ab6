// Private helpers of the platform layer that are the same on every system:
// the parts in platform/common/ and their hooks into the system's own part
// (platform/posix/ or platform/win32/).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/settings.h"

namespace plat::common {

// ---- Names -------------------------------------------------------------------------

// Names of settings keys and values and of resources compare without regard
// to (ASCII) case, as the original platform's do.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// ---- Counters -------------------------------------------------------------------

// Decrements `value` unless it is already 0 or below, so that an unmatched
// release cannot take a count negative. Returns the value before.
inline int32_t DecrementIfPositive(std::atomic<int32_t>& value) {
  int32_t count = value.load(std::memory_order_relaxed);
  while (count > 0 &&
         !value.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  return count;
}

// ---- Failure injection (platform/fault_injection.h) -----------------------------

// One armed fault: the number of the call that fails, 0 for none. The call
// numbers come from a counter that every counted call advances, so "the
// n-th from now" is the counter's value at arming plus n. The one call that
// draws the armed number clears it with a compare-and-swap, so a fault
// fires once even when several threads race past it. Plain atomics only, so
// that it may live in memory shared by several copies of the layer.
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

// Every armed fault of the process.
struct FaultState {
  CallFault allocation;
  CallFault socket;
  CallFault thread;
  std::atomic<bool> socketStartFails{false};
};

// The process's one FaultState; the system's part says where it lives.
FaultState& ProcessFaults();

// Counts one block allocation; true when the armed fault makes it fail.
bool AllocationFaultDue();
// Counts one socket call; true, with the armed error set as the thread's last
// error, when the call is to fail.
bool SocketFaultDue();
// True while StartSockets is to fail.
bool SocketStartFaultDue();
// True when the armed thread-start fault is due (counts the start).
bool ThreadStartFaultDue();

// ---- Settings ------------------------------------------------------------------------

// Marks every lookup not found, its value empty: what a lookup answers
// until the store gives its value.
void ClearSettingLookups(SettingLookup* lookups, size_t count);
// Answers `lookups` from the text of a settings file (platform/settings.h):
// every lookup is reset, then filled from the first matching value.
void ParseSettingsText(std::string_view content, SettingLookup* lookups, size_t count);

}  // namespace plat::common
