#include "tls/session_tls.h"

#include "frame/record_life.h"
#include "frame/trace_log.h"

namespace tls {

using frame::Connection;
using frame::Session;

namespace {

Context* ContextOf(const Session& session) { return session.tlsContext; }
Channel* ChannelOf(const Connection& connection) { return connection.tlsObject; }

// With logging on, why a handshake failed, for whoever reads the trace.
void TraceFailure(const Connection& connection, const char* what, const std::string& reason) {
  frame::SharedState* state = frame::sharedState.load();
  if (!state || !state->loggingOn.load()) return;
  std::string line = std::string(what) + " (" + reason.substr(0, 300) + ") on connection number: ";
  frame::WriteTraceLine(state, line.c_str(), connection.number, false);
}

}  // namespace

void CreateTlsContext(Session& session, bool isServer) {
  session.certificateLoaded = 0;
  session.keyLoaded = 0;
  session.tlsReady = 0;
  Context* context = CreateContext(isServer);
  session.tlsContext = context;
  session.tlsEnabled = context ? 1 : 0;
}

void FreeTlsContext(Session& session) {
  FreeContext(ContextOf(session));
  session.tlsContext = nullptr;
  session.tlsEnabled = 0;
  session.certificateLoaded = 0;
  session.keyLoaded = 0;
  session.tlsReady = 0;
}

void RecomputeReady(Session& session) {
  session.tlsReady = session.certificateLoaded.load() && session.keyLoaded.load() ? 1 : 0;
}

HandshakeOutcome StartClientHandshake(Connection& connection, uint32_t timeoutMs) {
  Channel* channel = NewChannel(connection.tlsContext, connection.socket.load());
  HandshakeOutcome outcome = HandshakeOutcome::Failed;
  std::string reason = channel ? std::string() : "no TLS object could be made";
  if (channel) {
    connection.tlsObject = channel;
    outcome = ClientHandshake(channel, timeoutMs, &reason);
  }
  if (outcome == HandshakeOutcome::Established) return outcome;
  TraceFailure(connection, "ERROR: TLS client handshake failed", reason);
  FreeTlsObject(connection);
  connection.secure = 0;
  plat::CloseSocket(connection.socket.exchange(plat::kInvalidSocket));
  frame::MoveRecord(connection, frame::RecordEvent::OpenFailed, frame::Closed);
  return outcome;
}

int32_t RunServerHandshake(Connection& connection, uint32_t timeoutMs, uint32_t totalMs) {
  connection.secure = 1;
  Channel* channel = NewChannel(connection.tlsContext, connection.socket.load());
  if (!channel) return -1;
  connection.tlsObject = channel;
  std::string reason;
  int32_t code = ServerHandshake(channel, timeoutMs, totalMs, &reason);
  if (code != kTlsDone) TraceFailure(connection, "ERROR: TLS server handshake failed", reason);
  return code;
}

int32_t TlsRead(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  return Read(ChannelOf(connection), buffer, max, code);
}

int32_t TlsPeek(Connection& connection, void* buffer, int32_t max, int32_t* code) {
  return Peek(ChannelOf(connection), buffer, max, code);
}

int32_t TlsWrite(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  return Write(ChannelOf(connection), bytes, length, code);
}

int32_t TlsWriteNow(Connection& connection, const void* bytes, int32_t length, int32_t* code) {
  return TryWrite(ChannelOf(connection), bytes, length, code);
}

void CloseTlsObject(Connection& connection) {
  Channel* channel = ChannelOf(connection);
  connection.tlsObject = nullptr;
  connection.secure = 0;
  CloseChannel(channel);
}

void FreeTlsObject(Connection& connection) {
  Channel* channel = ChannelOf(connection);
  connection.tlsObject = nullptr;
  connection.secure = 0;
  FreeChannel(channel);
}

}  // namespace tls
