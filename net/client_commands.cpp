// TCP.OpenClient and TCP.CallerID. A client connection has no thread of its
// own: the connect and the handshake run on the host's thread, bounded by
// the session's open time-out.
#include <cmath>

#include "frame/host_values.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "net/commands.h"
#include "net/connections.h"
#include "platform/socket_wait.h"
#include "tls/session_tls.h"
#include "transfer/error_report.h"
#include "transfer/transport.h"

namespace net {

namespace {

using namespace frame;

constexpr int32_t kNoConnection = -1;
constexpr int32_t kDefaultOpenTimeoutSeconds = 120;

bool Logging() {
  SharedState* state = sharedState.load();
  return state && state->loggingOn.load();
}

// An IP number: the four address bytes in network order read as one
// little-endian number, so it goes into the address unchanged. Truncated
// toward zero; the low 32 bits are the address.
uint32_t IpNumberOf(double number) {
  if (!std::isfinite(number)) return 0;
  const double whole = std::trunc(number);
  if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

// The bound of the connect and of the handshake: the session's open
// time-out, or its initial 120 seconds when it was set to 0.
uint32_t OpenTimeoutMs(const Session& session) {
  const int32_t seconds = session.openTimeout.load();
  return static_cast<uint32_t>(seconds > 0 ? seconds : kDefaultOpenTimeoutSeconds) * 1000u;
}

void CloseRecordSocket(Connection& record) {
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  FailOpen(record);
}

}  // namespace

ReturnCode OpenClientCommand() {
  const int count = GetParamCount();
  if (count < 5) return kBadParameter;
  SetParamLong(ParamRef(2), kNoConnection);
  const int16_t localPortRef = GetParamFieldRef(ParamRef(3));
  if (localPortRef == 0) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  SharedState* state = sharedState.load();
  Session* session = ResolveRecordId(state, static_cast<uint32_t>(id)).session;
  if (!session) return kNoSuchRecord;
  // A listening session's records belong to its listener and receive
  // threads: a client on it would pull them away.
  if (session->isNetService.load() || session->isListening.load()) return kWrongSessionKind;

  if (MakeConnections(*session, 1) != kDone) return kNoMemory;
  Connection& record = *FirstConnection(*session);
  if (count >= 6 && GetParamInt(ParamRef(6)) > 0) record.tls.secure = 1;

  const plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  if (socket == plat::kInvalidSocket) {
    if (Logging()) ShowErrorBox("Create socket failed in TCP.OpenClient.");
    return kNetworkFailed;
  }
  record.socket = socket;
  session->inUse = 1;
  RecountSessions(state);

  const uint16_t localPort = static_cast<uint16_t>(GetParamInt(localPortRef) & 0xFFFF);
  if (localPort != 0) {
    (void)transfer::SetLingerOption(socket, true, 0);
    if (plat::BindSocket(socket, plat::MakeSocketAddress(0, localPort)) != 0) {
      CloseRecordSocket(record);
      if (Logging()) ShowErrorBox("Bind failed in TCP.OpenClient.");
      return kNetworkFailed;
    }
  }

  plat::SocketAddress remote = plat::MakeSocketAddress(0, static_cast<uint16_t>(GetParamInt(ParamRef(5)) & 0xFFFF));
  remote.address = IpNumberOf(GetParamNumber(ParamRef(4)));
  const uint32_t timeoutMs = OpenTimeoutMs(*session);
  if (plat::ConnectSocketWithin(socket, remote, timeoutMs) != 0) {
    const int32_t error = plat::LastSocketError();
    (void)transfer::ReportFailure(transfer::ErrorTable::Connect, &record, error);
    CloseRecordSocket(record);
    return kNetworkFailed;
  }

  if (record.tls.secure.load()) {
    switch (tls::StartClientHandshake(record, timeoutMs)) {
      case tls::HandshakeOutcome::Established:
        break;
      case tls::HandshakeOutcome::TimedOut:
        // A server that never finishes the handshake is a connect that
        // timed out.
        (void)transfer::ReportFailure(transfer::ErrorTable::Connect, &record, plat::kTimedOut);
        return kNetworkFailed;
      case tls::HandshakeOutcome::Failed:
        return kTlsFailed;
    }
  }
  transfer::OpenTransport(record);
  const uint32_t connection = OpenClientRecord(record);
  SetParamLong(ParamRef(2), static_cast<int32_t>(connection));
  return kDone;
}

ReturnCode CallerIdCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  Connection* record = ResolveRecordId(sharedState.load(), static_cast<uint32_t>(id)).connection;
  if (!record || !record->session) return kNoSuchRecord;
  if (!record->session->isListening.load()) return kWrongSessionKind;
  SetParamLong(ParamRef(2), PortOf(record->peer));
  SetParamNumber(ParamRef(3), record->peer.address);
  return kDone;
}

}  // namespace net
