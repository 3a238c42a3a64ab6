// A session's array of connection records: making, initialising and
// closing them, under the library's closeLock where sockets of a session
// are closed.
#pragma once

#include <cstdint>

#include "frame/record_life.h"
#include "frame/shared_state.h"

namespace net {

// Replaces the session's array with `n` fresh records. The old records are
// closed first (their sockets, then, once the session's data threads have
// ended, their TLS objects and buffers), so no open socket is lost and no
// thread is left on freed records. kNoMemory leaves the session with no
// array (connections null, no records, connectionCount 0).
[[nodiscard]] frame::ReturnCode MakeConnections(frame::Session& session, int32_t n);
// The initial values of a record of `session`'s array.
void InitConnection(frame::Session& session, frame::Connection& record);
// Ends the record's connection and frees its buffers; with no record,
// nothing. Closes each socket and TLS object once: a second call finds
// them gone.
void CloseConnection(frame::Connection* record);
// TCP.Close of a connection id: closes the record as above when it still
// holds the connection `id` names (and no receive thread owns it), and
// ends that connection's dispatched request; false, touching nothing, when
// the connection has ended.
[[nodiscard]] bool CloseConnectionOf(frame::Connection& record, uint32_t id);
// Closes the session's socket and every connection, waits for the
// session's listener thread (whose socket is closed now) and data threads,
// frees the array; connectionCount becomes 0. Main only: the records are
// freed on the host's thread alone, since its dispatch may hold one of them
// at any moment.
void CloseAllConnections(frame::Session& session);
// The listener thread's close on its way out: the listening socket (when
// it is still the session's) and every record's socket, which ends the
// waits of the session's data threads. Frees nothing; the host's thread
// frees the records later (CloseAllConnections, MakeConnections).
void StopListening(frame::Session& session, plat::SocketHandle listener);

// The session's first record, or null.
frame::Connection* FirstConnection(frame::Session& session);

}  // namespace net
