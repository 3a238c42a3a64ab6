// A connection's transport: plain socket calls or TLS, chosen once when the
// connection opens (OpenTransport) and used for every read, peek, write and
// close after, so nothing tests `secure` at each call.
#pragma once

#include <cstdint>

#include "frame/shared_state.h"

struct frame::Transport {
  // Each returns a byte count, or -1 with *code the failure: a WinSock
  // number for the plain transport, a TLS code (8, 15, 17, 18) for TLS.
  // A count of 0 is a close by the peer. Writes send every byte or fail.
  int32_t (*read)(Connection& connection, void* buffer, int32_t max, int32_t* code);
  int32_t (*peek)(Connection& connection, void* buffer, int32_t max, int32_t* code);
  int32_t (*write)(Connection& connection, const void* bytes, int32_t length, int32_t* code);
  // What the connection takes now, without waiting for the peer: a count
  // up to `length` (0 when it took nothing yet), or -1 with *code. TLS
  // takes a record whole or counts 0; its rest is then the same bytes
  // again, which `write` finishes.
  int32_t (*writeNow)(Connection& connection, const void* bytes, int32_t length, int32_t* code);
  // Lets go of what the transport holds beyond the socket (the TLS object,
  // shut down without an alert); the caller closes the socket.
  void (*close)(Connection& connection);
};

namespace transfer {

const frame::Transport& PlainTransport();
const frame::Transport& TlsTransport();

// The transport of a record that has just opened: TLS when it has a TLS
// object, else plain.
void OpenTransport(frame::Connection& connection);

// The server handshake at the start of an accepted connection's receive
// thread. True: go on (plain when the session is not ready for TLS, over
// TLS after a handshake, or after a peer that left before sending anything).
// False: the failure is reported with the accept table and the caller
// closes the connection. Each wait for the client is bounded by
// `timeoutMs`, the whole handshake by `totalMs` (0 = none); running out of
// either is reported as the TLS code 15.
bool AcceptTlsHandshake(frame::Connection& connection, uint32_t timeoutMs, uint32_t totalMs = 0);

}  // namespace transfer
