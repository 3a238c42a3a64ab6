// Globals of the command library (one set per loaded library).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace frame {

// The logging switch set by AboutSockwell; copied into the shared block's
// loggingOn before every command. Main thread only.
extern int32_t loggingSwitch;
// The library's one lock: serialises closing a session's sockets.
extern plat::CriticalSection* closeLock;

}  // namespace frame
