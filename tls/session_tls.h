// TLS of sessions and connections: the operations the session, client and
// data-transfer code call on the records of the shared block.
#pragma once

#include <cstdint>
#include <string>

#include "frame/shared_state.h"
#include "tls/engine.h"

namespace tls {

// Makes the session's context (silently nothing when OpenSSL cannot): sets
// tls.context and tlsEnabled. The ready flags start at 0 either way.
void CreateTlsContext(frame::Session& session, bool isServer);
// Frees the session's context, if any; tls.enabled and the ready flags go
// to 0. Only after every connection that copied the context is closed.
void FreeTlsContext(frame::Session& session);
// tls.ready from the two loaded flags.
void RecomputeReady(frame::Session& session);

// The client handshake on a connected record whose `secure` is set, bounded
// by `timeoutMs`. On any outcome but Established the TLS object is freed
// (no shutdown), `secure` cleared, the socket closed and the record Closed;
// with logging on, OpenSSL's reason goes to the trace log. A record whose
// session has no context fails without a handshake.
HandshakeOutcome StartClientHandshake(frame::Connection& connection, uint32_t timeoutMs);

// The server handshake of an accepted record: makes the TLS object and
// runs the handshake, each wait bounded by `timeoutMs` and the whole by
// `totalMs` (0 = none); the code of the classification (0 on success), or
// -1 when no object could be made. The caller reports and closes.
int32_t RunServerHandshake(frame::Connection& connection, uint32_t timeoutMs, uint32_t totalMs);

// Encrypted I/O on a record whose `secure` is set (tls/engine.h).
int32_t TlsRead(frame::Connection& connection, void* buffer, int32_t max, int32_t* code);
int32_t TlsPeek(frame::Connection& connection, void* buffer, int32_t max, int32_t* code);
int32_t TlsWrite(frame::Connection& connection, const void* bytes, int32_t length, int32_t* code);
int32_t TlsWriteNow(frame::Connection& connection, const void* bytes, int32_t length, int32_t* code);

// Shuts the record's TLS object down without an alert and frees it; clears
// tls.channel and secure. Nothing when the record has none.
void CloseTlsObject(frame::Connection& connection);
// Frees it without the shutdown (the teardown paths).
void FreeTlsObject(frame::Connection& connection);

}  // namespace tls
