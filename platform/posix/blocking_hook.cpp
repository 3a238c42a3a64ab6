#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/internal.h"

namespace plat {

namespace {

// The calling thread's hook and the state of its one blocking call. All of
// it is the thread's own: the hook runs on the thread whose call waits, and
// CancelBlockingCall acts on the calling thread only.
thread_local BlockingHook installedHook = nullptr;
thread_local bool inBlockingCall = false;
thread_local bool cancelRequested = false;

// Marks the thread as inside a blocking call for the life of a wait.
class BlockingCallScope {
 public:
  BlockingCallScope() {
    inBlockingCall = true;
    cancelRequested = false;
  }
  ~BlockingCallScope() {
    inBlockingCall = false;
    cancelRequested = false;
  }
  BlockingCallScope(const BlockingCallScope&) = delete;
  BlockingCallScope& operator=(const BlockingCallScope&) = delete;
};

// Counts a wait on a datagram socket for the life of the wait.
class DatagramWaitScope {
 public:
  DatagramWaitScope(posix::SocketEntry& entry, bool counted) : entry_(counted ? &entry : nullptr) {
    if (entry_ != nullptr) entry_->datagramWaits.fetch_add(1);
  }
  ~DatagramWaitScope() {
    if (entry_ != nullptr) entry_->datagramWaits.fetch_sub(1);
  }
  DatagramWaitScope(const DatagramWaitScope&) = delete;
  DatagramWaitScope& operator=(const DatagramWaitScope&) = delete;

 private:
  posix::SocketEntry* entry_;
};

}  // namespace

BlockingHook SetBlockingHook(BlockingHook hook) {
  BlockingHook previous = installedHook;
  installedHook = hook;
  return previous;
}

void UnhookBlockingHook() { installedHook = nullptr; }

int32_t CancelBlockingCall() {
  if (!inBlockingCall) return posix::Fail(kInvalidArgument);
  cancelRequested = true;
  return 0;
}

bool DispatchThreadMessage() { return false; }

namespace posix {

int64_t DeadlineAfter(uint32_t timeoutMs) {
  return timeoutMs == 0 ? kNoDeadline : MonotonicMilliseconds() + timeoutMs;
}

WaitOutcome WaitForSocket(SocketEntry& entry, short events, int64_t deadline) {
  if (inBlockingCall) return WaitOutcome::Busy;
  BlockingCallScope scope;
  // A datagram socket is woken by its close's shutdown (see SocketEntry).
  const bool datagram = entry.type == SocketType::Datagram;
  DatagramWaitScope counted(entry, datagram);
  // Without a wake descriptor (the process is out of them) the wait looks at
  // `closed` every slice instead: a close then ends it a slice late at most.
  const int wake = datagram ? -1 : WakeDescriptorOf(entry);
  pollfd watched[2] = {{entry.fd, events, 0}, {wake, POLLIN, 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  const bool sliced = wake < 0 && !datagram;
  for (;;) {
    if (entry.closed.load()) return WaitOutcome::Closed;
    int sliceMs = -1;
    if (deadline != kNoDeadline) {
      int64_t remaining = deadline - MonotonicMilliseconds();
      if (remaining <= 0) return WaitOutcome::TimedOut;
      sliceMs = static_cast<int>(std::min<int64_t>(remaining, 1 << 30));
    }
    if (installedHook != nullptr || sliced) sliceMs = sliceMs < 0 ? kHookSliceMs : std::min(sliceMs, kHookSliceMs);

    int ready = poll(watched, count, sliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::Failed;
    }
    if (watched[1].revents != 0 || entry.closed.load()) return WaitOutcome::Closed;
    if (ready > 0 && watched[0].revents != 0) return WaitOutcome::Ready;
    if (ready == 0 && installedHook != nullptr) {
      installedHook();
      if (cancelRequested) return WaitOutcome::Cancelled;
    }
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

}  // namespace posix

}  // namespace plat
