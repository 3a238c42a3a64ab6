#include "tls/session_tls.h"

#include "frame/record_life.h"
#include "frame/trace_log.h"

namespace tls {

using frame::Connection;
using frame::Session;

namespace {

Context* ContextOf(const Session& session) { return session.tls.context; }
Channel* ChannelOf(const Connection& connection) { return connection.tls.channel; }

// With logging on, why a handshake failed, for whoever reads the trace.
void TraceFailure(const Connection& connection, const char* what, const std::string& reason) {
  frame::SharedState* state = frame::sharedState.load();
  if (!state || !state->loggingOn.load()) return;
  std::string line = std::string(what) + " (" + reason.substr(0, 300) + ") on connection number: ";
  frame::WriteTraceLine(state, line.c_str(), connection.number, false);
}

}  // namespace

void CreateTlsContext(Session& session, bool isServer) {
  session.tls.certificateLoaded = 0;
  session.tls.keyLoaded = 0;
  session.tls.ready = 0;
  Context* context = CreateContext(isServer);
  session.tls.context = context;
  session.tls.enabled = context ? 1 : 0;
}

void FreeTlsContext(Session& session) {
  FreeContext(ContextOf(session));
  session.tls.context = nullptr;
  session.tls.enabled = 0;
  session.tls.certificateLoaded = 0;
  session.tls.keyLoaded = 0;
  session.tls.ready = 0;
}

void RecomputeReady(Session& session) {
  session.tls.ready = session.tls.certificateLoaded.load() && session.tls.keyLoaded.load() ? 1 : 0;
}

HandshakeOutcome StartClientHandshake(Connection& connection, uint32_t timeoutMs) {
  Channel* channel = NewChannel(connection.tls.context, connection.socket.load());
  HandshakeOutcome outcome = HandshakeOutcome::Failed;
  std::string reason = channel ? std::string() : "no TLS object could be made";
  if (channel) {
    connection.tls.channel = channel;
    outcome = ClientHandshake(channel, timeoutMs, &reason);
  }
  if (outcome == HandshakeOutcome::Established) return outcome;
  TraceFailure(connection, "ERROR: TLS client handshake failed", reason);
  FreeTlsObject(connection);
  connection.tls.secure = 0;
  plat::CloseSocket(connection.socket.exchange(plat::kInvalidSocket));
  frame::MoveRecord(connection, frame::RecordEvent::OpenFailed, frame::Closed);
  return outcome;
}

int32_t RunServerHandshake(Connection& connection, uint32_t timeoutMs, uint32_t totalMs) {
  connection.tls.secure = 1;
  Channel* channel = NewChannel(connection.tls.context, connection.socket.load());
  if (!channel) return -1;
  connection.tls.channel = channel;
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
  connection.tls.channel = nullptr;
  connection.tls.secure = 0;
  CloseChannel(channel);
}

void FreeTlsObject(Connection& connection) {
  Channel* channel = ChannelOf(connection);
  connection.tls.channel = nullptr;
  connection.tls.secure = 0;
  FreeChannel(channel);
}

}  // namespace tls
