// The start of the platform's sockets (WinSock), made by the entries where
// the host first reaches a library: the command library's dispatch before
// every command, the event handler's attach. Both libraries compile it; the
// state it keeps is the shared block's, so whichever comes first starts
// WinSock and the handler's detach makes the one release. Main only.
#pragma once

#include "frame/return_codes.h"
#include "frame/shared_state.h"

namespace frame {

// kDone, or kWinSockUnavailable after showing why WinSock could not start.
// Records the granted version and the machine's name and address.
ReturnCode StartWinSock(SharedState* state);
// kDone when WinSock is started already (winsockMajor not 0); else the
// start above.
ReturnCode EnsureWinSock(SharedState* state);
// Releases WinSock (the detach's one release for the start above).
void StopWinSock(SharedState* state);

}  // namespace frame
