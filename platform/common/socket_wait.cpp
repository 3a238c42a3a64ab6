// The waits of blocking calls: on the socket's readiness and its wake
// object, in slices of the blocking hook's period while a hook is installed.
#include "platform/socket_wait.h"

#include <algorithm>

#include "platform/common/socket_layer.h"

namespace plat::common {

namespace {

// Marks the thread as inside a blocking call for the life of a wait.
class BlockingCallScope {
 public:
  explicit BlockingCallScope(SocketThreadState& thread) : thread_(thread) {
    thread_.inBlockingCall = true;
    thread_.cancelRequested = false;
  }
  ~BlockingCallScope() {
    thread_.inBlockingCall = false;
    thread_.cancelRequested = false;
  }
  BlockingCallScope(const BlockingCallScope&) = delete;
  BlockingCallScope& operator=(const BlockingCallScope&) = delete;

 private:
  SocketThreadState& thread_;
};

// Brackets one wait for the system's part.
class WaitScope {
 public:
  explicit WaitScope(SocketEntry& entry) : entry_(entry) { native::BeginWait(entry_); }
  ~WaitScope() { native::EndWait(entry_); }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  SocketEntry& entry_;
};

}  // namespace

int64_t DeadlineAfter(uint32_t timeoutMs) {
  return timeoutMs == 0 ? kNoDeadline : native::MonotonicMilliseconds() + timeoutMs;
}

WaitOutcome WaitForSocket(SocketEntry& entry, Interest interest, WaitPurpose purpose, int64_t deadline) {
  SocketThreadState& thread = native::CurrentSocketThread();
  if (thread.inBlockingCall) return WaitOutcome::Busy;
  BlockingCallScope scope(thread);
  WaitScope waiting(entry);
  for (;;) {
    if (entry.closed.load()) return WaitOutcome::Closed;
    int sliceMs = native::QuietSliceMs(entry, purpose);
    if (thread.hook != nullptr) sliceMs = sliceMs < 0 ? kHookSliceMs : std::min(sliceMs, kHookSliceMs);
    if (deadline != kNoDeadline) {
      const int64_t remaining = deadline - native::MonotonicMilliseconds();
      if (remaining <= 0) return WaitOutcome::TimedOut;
      const int64_t bounded = std::min<int64_t>(remaining, 1 << 30);
      sliceMs = sliceMs < 0 ? static_cast<int>(bounded) : static_cast<int>(std::min<int64_t>(sliceMs, bounded));
    }
    const native::SliceResult result = native::WaitSlice(entry, interest, purpose, sliceMs);
    if (result == native::SliceResult::Interrupted) continue;
    if (result == native::SliceResult::Woken || entry.closed.load()) return WaitOutcome::Closed;
    if (result == native::SliceResult::Failed) return WaitOutcome::Failed;
    if (result == native::SliceResult::Ready) return WaitOutcome::Ready;
    if (thread.hook != nullptr) {
      thread.hook();
      if (thread.cancelRequested) return WaitOutcome::Cancelled;
    }
    if (native::RetriesAfterQuietSlice(purpose)) return WaitOutcome::Ready;
  }
}

int32_t FailWait(WaitOutcome outcome, int32_t timedOut) {
  switch (outcome) {
    case WaitOutcome::TimedOut:
      return Fail(timedOut);
    case WaitOutcome::Closed:
      return Fail(kNotSocket);
    case WaitOutcome::Cancelled:
      return Fail(kInterrupted);
    case WaitOutcome::Busy:
      return Fail(kInProgress);
    case WaitOutcome::Failed:
      return Fail(kNoBufferSpace);
    case WaitOutcome::Ready:
      break;
  }
  return Fail(kInvalidArgument);  // Ready is not a failure; callers never pass it
}

}  // namespace plat::common

namespace plat {

int32_t WaitForSocketReady(SocketHandle socket, SocketReadiness readiness, uint32_t timeoutMs) {
  if (common::SocketFaultDue()) return kSocketError;
  common::SocketRef entry = common::AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const common::Interest interest =
      readiness == SocketReadiness::Readable ? common::Interest::Read : common::Interest::Write;
  const common::WaitOutcome outcome =
      common::WaitForSocket(*entry, interest, common::WaitPurpose::Readiness, common::DeadlineAfter(timeoutMs));
  if (outcome != common::WaitOutcome::Ready) return common::FailWait(outcome, kTimedOut);
  return 0;
}

}  // namespace plat
