// The listener thread of a server session.
#pragma once

#include "frame/shared_state.h"

namespace net {

// Starts the session's one listener thread: the datagram thread of a UDP
// server, else the accept thread. False (after the box, with logging on)
// when no thread could be made. Main only; the session's socket is bound
// (and listening) and its records made.
bool StartListenerThread(frame::Session& session);

// What every listener thread of a TCP server does with a connection it
// accepted: takes it into a free record of the session (after the
// record's next-to-try `*next`), marks it Active and starts its receive
// work, or closes it when no record is free or the session's socket is no
// longer `listener`. A thread that listens on no socket of the session's
// (a net-service thread) passes 0. Takes closeLock.
void TakeAcceptedConnection(frame::Session& session, plat::SocketHandle listener, plat::SocketHandle accepted,
                            const plat::SocketAddress& peer, int32_t* next);
// A listener thread's way out, its last touch of the session and the
// block: closes `listener` (when still the session's) and the records'
// sockets, marks the session no longer listening and lowers the counts
// that StartListenerThread raised.
void EndListenerThread(frame::Session& session, plat::SocketHandle listener);

// Closes every session's sockets and connections and waits for the
// listener and data threads (the command library's unload).
void CloseEverySession(frame::SharedState* state);

}  // namespace net
