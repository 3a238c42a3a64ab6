// Globals of the command library (one set per loaded library).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/threads.h"

namespace frame {

// The logging switch set by AboutSockwell; copied into the shared block's
// loggingOn before every command. Main thread only.
extern int32_t loggingSwitch;

// The library's one lock: serialises closing a session's sockets; first in
// the lock order (frame/shared_state.h). Made at load (message 0) and
// destroyed at unload (message 2); every thread that takes it has ended by
// then, since the event handler's detach waits for the network threads.
extern std::optional<plat::CriticalSection> closeLock;

}  // namespace frame
