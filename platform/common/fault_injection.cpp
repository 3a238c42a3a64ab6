#include "platform/fault_injection.h"

#include "platform/common/internal.h"
#include "platform/sockets.h"

namespace plat {

namespace faults {

void FailNthAllocation(int64_t n) { common::ProcessFaults().allocation.Arm(n, 0); }
int64_t AllocationCount() { return common::ProcessFaults().allocation.Count(); }

void FailNthSocketCall(int64_t n, int32_t winsockError) { common::ProcessFaults().socket.Arm(n, winsockError); }
int64_t SocketCallCount() { return common::ProcessFaults().socket.Count(); }

void FailNthThreadStart(int64_t n) { common::ProcessFaults().thread.Arm(n, 0); }
int64_t ThreadStartCount() { return common::ProcessFaults().thread.Count(); }

void FailSocketStart(bool fail) { common::ProcessFaults().socketStartFails.store(fail, std::memory_order_relaxed); }

void ResetFaults() {
  common::FaultState& state = common::ProcessFaults();
  state.allocation.Disarm();
  state.socket.Disarm();
  state.thread.Disarm();
  state.socketStartFails.store(false, std::memory_order_relaxed);
}

}  // namespace faults

namespace common {

bool AllocationFaultDue() { return ProcessFaults().allocation.Due(); }

bool SocketFaultDue() {
  CallFault& fault = ProcessFaults().socket;
  if (!fault.Due()) return false;
  SetLastSocketError(fault.Code());
  return true;
}

bool ThreadStartFaultDue() { return ProcessFaults().thread.Due(); }

bool SocketStartFaultDue() { return ProcessFaults().socketStartFails.load(std::memory_order_relaxed); }

}  // namespace common

}  // namespace plat
