// Failure injection for tests: makes the n-th block allocation or socket
// call fail as it would when memory or the network runs out, so that error
// paths can be run step by step. Disarmed, each counted call costs one
// relaxed atomic increment and one load. Every function is safe on any
// thread.
#pragma once

#include <cstdint>

#include "platform/export.h"

namespace plat::faults {

// Counting from this call, the n-th block allocation fails (only that one);
// 0 disarms. Counted: AllocBlock, AllocBlockUnfilled, AllocFixed, and the
// ReAllocBlock and ReAllocBlockUnfilled calls that need new memory (a null
// block, or an unlocked block's growth beyond its capacity; a locked one
// fails such growth without allocating).
PLATFORM_API void FailNthAllocation(int64_t n);
// Allocations counted since the process started; only grows.
PLATFORM_API int64_t AllocationCount();

// Counting from this call, the n-th socket call fails with `winsockError`
// as its last error (only that one); 0 disarms. Counted: every call of
// platform/sockets.h that can fail with a socket error (open, bind, listen,
// accept, connect, shutdown, send, receive and peek, the to/from forms,
// options and linger, FIONREAD and the blocking mode, the socket names, and
// the resolver's host name and lookups). Not counted: StartSockets and
// StopSockets, CloseSocket (a close that failed would leak the socket), the
// last-error calls, the blocking hook, and the pure address conversions.
PLATFORM_API void FailNthSocketCall(int64_t n, int32_t winsockError = 10055);
// Socket calls counted since the process started; only grows.
PLATFORM_API int64_t SocketCallCount();

// Counting from this call, the n-th thread start fails as when the system
// has no room for another thread (only that one); 0 disarms. Counted:
// StartThread, StartDetachedThread and StartGroupThread.
PLATFORM_API void FailNthThreadStart(int64_t n);
// Thread starts counted since the process started; only grows.
PLATFORM_API int64_t ThreadStartCount();

// While set, StartSockets fails as when WinSock cannot be loaded
// (kSystemNotReady) and counts no start.
PLATFORM_API void FailSocketStart(bool fail);

// The socket table gives out `handle` next (when it is live, the first free
// handle after it), as if the sockets before it had been opened and closed:
// lets a test reach the end of the handle range. A value outside
// kFirstSocketHandle..kLastSocketHandle (platform/sockets.h) starts over at
// kFirstSocketHandle.
PLATFORM_API void SetNextSocketHandle(int32_t handle);

// Disarms every fault; the counts keep counting.
PLATFORM_API void ResetFaults();

}  // namespace plat::faults
