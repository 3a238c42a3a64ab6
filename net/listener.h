// The listener thread of a server session.
#pragma once

#include "frame/shared_state.h"

namespace net {

// Starts the session's one listener thread: the datagram thread of a UDP
// server, else the accept thread. False (after the box, with logging on)
// when no thread could be made. Main only; the session's socket is bound
// (and listening) and its records made.
bool StartListenerThread(frame::Session& session);

// Closes every session's sockets and connections and waits for the
// listener and data threads (the command library's unload).
void CloseEverySession(frame::SharedState* state);

}  // namespace net
