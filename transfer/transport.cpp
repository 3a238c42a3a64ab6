#include "transfer/transport.h"

#include "tls/session_tls.h"
#include "transfer/error_report.h"

namespace transfer {

namespace {

using frame::Connection;

int32_t Result(int32_t count, int32_t* code) {
  if (count >= 0) {
    *code = 0;
    return count;
  }
  *code = plat::LastSocketError();
  return -1;
}

int32_t PlainRead(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  return Result(plat::RecvSocket(connection.socket.load(), buffer, max, 0), code);
}
int32_t PlainPeek(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  return Result(plat::RecvSocket(connection.socket.load(), buffer, max, plat::kMessagePeek), code);
}
int32_t PlainWrite(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  return Result(plat::SendSocket(connection.socket.load(), bytes, length, 0), code);
}
int32_t PlainWriteNow(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  const int32_t count = Result(plat::SendSocketNow(connection.socket.load(), bytes, length), code);
  if (count < 0 && *code == plat::kWouldBlock) {
    *code = 0;
    return 0;
  }
  return count;
}
void PlainClose(Connection&) {}

// The TLS calls give 0 with a code for a failure; the transport's form is
// -1 with the code.
int32_t TlsResult(int32_t count, int32_t code) { return count == 0 && code != 0 ? -1 : count; }

int32_t SecureRead(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  const int32_t count = tls::TlsRead(connection, buffer, max, code);
  return TlsResult(count, *code);
}
int32_t SecurePeek(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  const int32_t count = tls::TlsPeek(connection, buffer, max, code);
  return TlsResult(count, *code);
}
int32_t SecureWrite(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  const int32_t count = tls::TlsWrite(connection, bytes, length, code);
  return TlsResult(count, *code);
}
int32_t SecureWriteNow(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  const int32_t count = tls::TlsWriteNow(connection, bytes, length, code);
  if (count == 0 && *code == tls::kTlsWantsIo) {
    *code = 0;
    return 0;
  }
  return TlsResult(count, *code);
}
void SecureClose(Connection& connection) { tls::CloseTlsObject(connection); }

constexpr frame::Transport kPlain = {PlainRead, PlainPeek, PlainWrite, PlainWriteNow, PlainClose};
constexpr frame::Transport kTls = {SecureRead, SecurePeek, SecureWrite, SecureWriteNow, SecureClose};

}  // namespace

const frame::Transport& PlainTransport() { return kPlain; }
const frame::Transport& TlsTransport() { return kTls; }

void OpenTransport(Connection& connection) { connection.transport = connection.tls.channel ? &kTls : &kPlain; }

bool AcceptTlsHandshake(Connection& connection, uint32_t timeoutMs, uint32_t totalMs) {
  frame::Session* session = connection.session;
  if (!session || !session->tls.ready.load()) {
    OpenTransport(connection);
    return true;
  }
  const int32_t code = tls::RunServerHandshake(connection, timeoutMs, totalMs);
  if (code < 0) {
    frame::SharedState* state = frame::sharedState.load();
    if (state && state->loggingOn.load()) frame::ShowErrorBox("Accept failed! Could not create an SSL object.");
    connection.tls.secure = 0;
    return false;
  }
  if (code != 0) {
    (void)ReportFailure(ErrorTable::Accept, &connection, code);
    return false;
  }
  OpenTransport(connection);
  return true;
}

}  // namespace transfer
