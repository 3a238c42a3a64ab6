/*
 * Waits for one socket to become readable or writable, through the same deadline-based wait that
 * blocking sends and receives use.
 */
#include "platform/socket_wait.h"

#include <poll.h>

#include "platform/posix/internal.h"

namespace plat {

int32_t WaitForSocketReady(SocketHandle socket, SocketReadiness readiness, uint32_t timeoutMs) {
  if (posix::SocketFaultDue()) return kSocketError;
  // Holding this reference keeps the descriptor open even if another thread closes the handle
  // mid-wait.
  posix::SocketRef entry = posix::AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const short events = readiness == SocketReadiness::Readable ? POLLIN : POLLOUT;
  posix::WaitOutcome outcome = posix::WaitForSocket(*entry, events, posix::DeadlineAfter(timeoutMs));
  if (outcome != posix::WaitOutcome::Ready) return posix::FailWait(outcome, kTimedOut);
  return 0;
}

}  // namespace plat
