// Socket and TLS failures as the library reports them: one table of
// sentences per operation, and one rule for all of them (show the sentence
// while logging is on, record it as the connection's last error where the
// table records, change the connection's state where the row says).
#pragma once

#include <cstdint>

#include "frame/shared_state.h"

namespace transfer {

enum class ErrorTable {
  Send,               // SendOnConnection
  Recv,               // RecvOnConnection
  ReceiveThreadRecv,  // the receive thread's reads
  Peek,               // PeekConnection
  ReceiveThreadPeek,  // the receive thread's waiting loop
  SetSocketOption,    // SetSocketOption
  Accept,             // the server handshake
  Connect,            // TCP.OpenClient's connect
};

// The sentence of `code` in `table`, or null when the table has none.
const char* FailureSentence(ErrorTable table, int32_t code);

// Reports a failure of `connection` (may be null: nothing is recorded then)
// with `code` by the table's rule. The result is the row's: 1 the operation
// failed, 0 the caller goes on as after a success (the send table's
// 10004, 10036 and 10054).
int32_t ReportFailure(ErrorTable table, frame::Connection* connection, int32_t code);

// Copies `sentence` and `code` into the connection's last error.
void RecordError(frame::Connection& connection, const char* sentence, int32_t code);

// Sets a socket option; 0, or 1 after reporting the failure with the
// setsockopt table (shown only, never recorded).
int32_t SetSocketOption(plat::SocketHandle socket, plat::SocketOption option, int32_t value);
// The same for the linger option (on, with `seconds`).
int32_t SetLingerOption(plat::SocketHandle socket, bool on, int32_t seconds);

}  // namespace transfer
