// The listener thread of a server session.
#pragma once

#include "frame/shared_state.h"

namespace net {

// Starts the session's one listener thread: the datagram thread of a UDP
// server, else the accept thread. False (after the box, with logging on)
// when no thread could be made. Main only; the session's socket is bound
// (and listening) and its records made.
bool StartListenerThread(frame::Session& session);

// Enters a connection accepted on `listener` (the session's listening
// socket) into the session's next free record at or after *next, under
// closeLock, and hands it to a receive worker; *next moves past it. The
// socket is closed instead when the session no longer listens on
// `listener`, no record is free or has memory for its request, or no
// worker can take it: false then. The accept thread's way in, and the one
// for any other accept path of a server session (a net-service thread,
// which listens on no socket of the session's, passes 0).
bool EnterAcceptedConnection(frame::SharedState* state, frame::Session& session, plat::SocketHandle listener,
                             plat::SocketHandle accepted, const plat::SocketAddress& peer, int32_t* next);
// A listener thread's way out, its last touch of the session and the
// block: closes `listener` (when still the session's) and the records'
// sockets, marks the session no longer listening and lowers the counts
// that StartListenerThread raised.
void EndListenerThread(frame::Session& session, plat::SocketHandle listener);

// Closes every session's sockets and connections and waits for the
// listener and data threads (the command library's unload).
void CloseEverySession(frame::SharedState* state);

}  // namespace net
