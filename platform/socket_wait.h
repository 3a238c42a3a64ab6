// Waiting on a socket with a time-out, a connect with a bound of the
// caller's choosing, and the count of live sockets. For code that drives a
// non-blocking socket itself (a TLS engine over SendSocket/RecvSocket):
// the wait is woken by a close from another thread and runs the calling
// thread's blocking hook, as every blocking call of platform/sockets.h does.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/sockets.h"

namespace plat {

enum class SocketReadiness { Readable, Writable };

// 0 once the socket is readable or writable (a hang-up or an error on it
// counts as ready: the next call reports it). Fails (kSocketError) with
// kTimedOut after `timeoutMs` (0 = no limit), kNotSocket when the handle is
// or gets closed, kInterrupted when the blocking hook cancels the wait, and
// kInProgress when the thread is already inside a blocking call.
PLATFORM_API int32_t WaitForSocketReady(SocketHandle socket, SocketReadiness readiness, uint32_t timeoutMs);

// ConnectSocket with its wait bounded by `timeoutMs` instead of the layer's
// 21 seconds (0 keeps those); a connect that runs out fails with kTimedOut.
PLATFORM_API int32_t ConnectSocketWithin(SocketHandle socket, const SocketAddress& remote, uint32_t timeoutMs);

// Handles open now (opened or accepted and not closed yet), for the tests'
// check that nothing is left behind.
PLATFORM_API int64_t LiveSocketCount();

}  // namespace plat
