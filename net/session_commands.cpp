// TCP.NewSession, TCP.DisposeSession, TCP.Close and TCP.SetTimeout.
#include "frame/command_library.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "net/commands.h"
#include "net/connections.h"
#include "tls/session_tls.h"

namespace net {

namespace {

using namespace frame;

constexpr int32_t kNoConnection = -1;
constexpr int32_t kInitialTimeout = 120;
constexpr int32_t kInitialSendTime = 30;

bool Logging() {
  SharedState* state = sharedState.load();
  return state && state->loggingOn.load();
}

// The session an id names, or null (no record, or a connection).
Session* SessionOf(SharedState* state, int32_t id) { return ResolveRecordId(state, static_cast<uint32_t>(id)).session; }

// A slot that TCP.Close freed without TCP.DisposeSession still holds its
// socket, its connection array and its TLS context; a new session in it
// starts from none of them, so nothing of the old one is lost or reused.
void ClearLeftovers(Session& session) {
  CloseAllConnections(session);
  tls::FreeTlsContext(session);
}

struct NewSessionParams {
  int16_t errorFieldRef = 0, errorTextFieldRef = 0;
  bool server = false, secure = false, netService = false, udpServer = false;
};

NewSessionParams ReadNewSessionParams(int count) {
  NewSessionParams params;
  if (count >= 2) params.errorFieldRef = GetParamFieldRef(ParamRef(2));
  if (count >= 3) params.errorTextFieldRef = GetParamFieldRef(ParamRef(3));
  if (count >= 4) params.server = GetParamInt(ParamRef(4)) != 0;
  if (count >= 5) params.secure = GetParamInt(ParamRef(5)) != 0;
  if (count >= 6) params.netService = GetParamInt(ParamRef(6)) != 0;
  if (count >= 7) params.udpServer = GetParamInt(ParamRef(7)) != 0;
  return params;
}

}  // namespace

ReturnCode NewSessionCommand() {
  const int count = GetParamCount();
  if (count < 1) return kBadParameter;
  const NewSessionParams params = ReadNewSessionParams(count);
  SharedState* state = sharedState.load();
  Session* session = nullptr;
  for (int i = 0; i < kSessionCount && !session; ++i)
    if (!state->sessions[i].inUse) session = &state->sessions[i];
  // A full table is a failure: the host field keeps the id it had, which
  // names some other session.
  if (!session) return kNoMemory;

  ClearLeftovers(*session);
  if (!params.netService) {
    const plat::SocketHandle socket =
        plat::OpenSocket(params.udpServer ? plat::SocketType::Datagram : plat::SocketType::Stream);
    if (socket == plat::kInvalidSocket) {
      if (Logging())
        ShowErrorBox(params.udpServer ? "UDP Socket create failed in TCP.NewSession."
                                      : "Socket create failed in TCP.NewSession.");
      return kNetworkFailed;
    }
    session->socket = socket;
  }
  SetParamLong(ParamRef(1), static_cast<int32_t>(SessionId(state, session)));

  session->inUse = 1;
  session->argsListRef = session->argsNameColumnRef = session->argsValueColumnRef = 0;
  session->errorFieldRef = params.errorFieldRef;
  session->errorTextFieldRef = params.errorTextFieldRef;
  session->dataIsBinary = 0;
  session->openTimeout = session->readTimeout = session->writeTimeout = kInitialTimeout;
  session->sendTime = kInitialSendTime;
  // The dispatch state starts clean whatever the slot's last session left:
  // a request it never answered must not block this one's handlers.
  session->dispatchCount = 0;
  session->readyForDispatch = 1;
  session->handlersBlocked = 0;
  if (params.secure && !params.netService && !params.udpServer) tls::CreateTlsContext(*session, params.server);
  session->stopProcedure[0] = 0;
  session->isNetService = params.netService ? 1 : 0;
  session->isUdpServer = params.udpServer ? 1 : 0;
  session->service.registered = session->service.registrationFailed = 0;
  session->service.active = 0;
  session->service.port = 0;
  session->service.ForgetObjects();
  session->service.domain[0] = session->service.type[0] = session->service.name[0] = 0;
  RecountSessions(state);
  return kDone;
}

namespace {

void ClearArgsList(Session& session) {
  session.argsListRef = session.argsNameColumnRef = session.argsValueColumnRef = 0;
}

// TCP.Close of a session (the part TCP.DisposeSession shares).
void CloseSession(SharedState* state, Session& session) {
  Connection* first = FirstConnection(session);
  // Only this session's net-service thread stops; it releases its
  // discovery objects itself on its way out, which the close below waits
  // for.
  session.service.active = 0;
  if (!session.isListening.load()) {
    CloseConnection(first);
  } else {
    // Closing the listener ends the session's listener thread, which
    // closes the connections' sockets on its way out; the records (TLS
    // objects among them) are freed here, on the host's thread, once that
    // thread and the data threads have ended.
    CloseAllConnections(session);
  }
  session.inUse = 0;
  session.isListening = 0;
  ClearArgsList(session);
  RecountSessions(state);
}

}  // namespace

ReturnCode CloseCommand() {
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0 || id == kNoConnection) return kDone;
  SharedState* state = sharedState.load();
  ResolvedRecord record = ResolveRecordId(state, static_cast<uint32_t>(id));
  if (record.connection) {
    if (!CloseConnectionOf(*record.connection, static_cast<uint32_t>(id))) return kNoSuchRecord;
    SetParamLong(ParamRef(1), 0);
    return kDone;
  }
  if (!record.session) return kNoSuchRecord;
  CloseSession(state, *record.session);
  return kDone;
}

ReturnCode DisposeSessionCommand() {
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kDone;
  SharedState* state = sharedState.load();
  Session* session = SessionOf(state, id);
  if (!session) return kNoSuchRecord;
  CloseSession(state, *session);
  session->isNetService = 0;
  CloseAllConnections(*session);
  session->inUse = 0;
  ClearArgsList(*session);
  tls::FreeTlsContext(*session);
  RecountSessions(state);
  SetParamLong(ParamRef(1), 0);
  return kDone;
}

ReturnCode SetTimeoutCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  Session* session = SessionOf(sharedState.load(), id);
  if (!session) return kNoSuchRecord;
  char operation[256];
  GetParamText(ParamRef(2), 255, operation);
  if (!operation[0]) return kBadParameter;
  int32_t seconds = static_cast<int16_t>(GetParamInt(ParamRef(3)) & 0xFFFF);
  if (seconds != 0 && seconds < 2) seconds = 2;
  switch (operation[0]) {
    case 'O':
      session->openTimeout = seconds;
      break;
    case 'R':
      session->readTimeout = seconds;
      break;
    case 'W':
      session->writeTimeout = seconds;
      break;
    default:
      break;  // an unknown operation stores nothing
  }
  return kDone;
}

}  // namespace net
