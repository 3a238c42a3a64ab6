// TCP.Status: a connection's state, or for a session one of its records or
// its busy-connection counters, chosen by the value in the status field.
#include <optional>
#include <string>

#include "frame/command_library.h"
#include "frame/host_values.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "net/commands.h"
#include "transfer/connection_io.h"

namespace net {

namespace {

using namespace frame;

struct StatusSentence {
  int32_t status;
  const char* sentence;
};
constexpr StatusSentence kStatusSentences[] = {
    {Closed, "'Closed' - no connection."},
    {Listen, "'Listen' - listening for an incoming connection."},
    {Active, "'Active' - this connection is ready to send and receive data."},
    {DataWaiting, "'Recieving' - incoming data on connection."},
    {Sending, "'Sending' - outgoing data on connection."},
    {Abort, "'Abort' - the connection has been aborted."},
    {Reset, "'Reset' - the connection has been reset."},
    {Shutdown, "'Shutdown' - the connection has been shutdown."},
};

const char* SentenceOf(int32_t status) {
  for (const StatusSentence& row : kStatusSentences)
    if (row.status == status) return row.sentence;
  return kStatusSentences[0].sentence;
}

constexpr int32_t kPeakSelector = 0;
constexpr int32_t kResetPeakSelector = -1;
constexpr int32_t kCurrentSelector = -2;

// Bytes waiting on an idle connection make it DataWaiting. Only an Active
// record that no receive thread owns changes: a request still being
// received must not look handed over, and a record another thread has
// moved on keeps the state that thread gave it. The id is resolved under
// closeLock, which orders it against a listener thread that closes its
// records' sockets on the way out (only the host's thread, this one, frees
// records); nullopt when the id names no connection.
std::optional<int32_t> ConnectionStatus(SharedState* state, uint32_t id) {
  plat::ScopedLock guard(*closeLock);
  Connection* connection = ResolveRecordId(state, id).connection;
  if (!connection) return std::nullopt;
  const plat::SocketHandle socket = connection->socket.load();
  uint32_t waiting = 0;
  if (socket != plat::kInvalidSocket && !connection->receiving.load() &&
      (transfer::ReadAheadCount(*connection) > 0 || (plat::BytesAvailable(socket, &waiting) == 0 && waiting > 0))) {
    MarkWaiting(*connection);
  }
  const int32_t status = connection->state.load();
  return status < 0 ? 0 : status;
}

// The state of record `index` of the session; read under closeLock, as
// the id above, against a listener thread that closes the records on its
// way out.
int32_t RecordStatus(Session& session, int32_t index) {
  plat::ScopedLock guard(*closeLock);
  Connection* array = session.connections.load();
  if (!array || index >= session.connectionRecords.load()) return Closed;
  const int32_t status = array[index].state.load();
  return status < 0 ? 0 : status;
}

}  // namespace

ReturnCode StatusCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  SharedState* state = sharedState.load();
  const ResolvedRecord record = ResolveRecordId(state, static_cast<uint32_t>(id));
  int32_t status = Closed;
  if (record.connection) {
    const std::optional<int32_t> connectionStatus = ConnectionStatus(state, static_cast<uint32_t>(id));
    if (!connectionStatus) return kNoSuchRecord;
    status = *connectionStatus;
    SetParamLong(ParamRef(2), status);
  } else if (record.session) {
    Session& session = *record.session;
    const int32_t selector = static_cast<int16_t>(GetParamInt(ParamRef(2)) & 0xFFFF);
    if (selector < kCurrentSelector || selector > session.connectionCount.load()) return kBadParameter;
    if (!session.isListening.load()) {
      status = Closed;
    } else if (selector == kPeakSelector) {
      const int32_t peak = session.busyPeak.load();
      SetParamLong(ParamRef(2), peak);
      if (count >= 3) {
        SetParamText(ParamRef(3),
                     ("Highest number of simultaneously busy connections seen: " + std::to_string(peak)).c_str());
        return kDone;
      }
    } else if (selector == kCurrentSelector) {
      const int32_t busy = session.busyCount.load();
      SetParamLong(ParamRef(2), busy);
      if (count >= 3) {
        SetParamText(ParamRef(3),
                     ("Current number of simultaneously busy connections seen: " + std::to_string(busy)).c_str());
        return kDone;
      }
    } else if (selector == kResetPeakSelector) {
      if (count >= 3) {
        session.busyPeak = 0;
        SetParamText(ParamRef(3), "The maximum number of simultaneously busy connections has been reset to 0.");
      }
      return kDone;
    } else {
      status = RecordStatus(session, selector - 1);
      SetParamLong(ParamRef(2), status);
    }
  } else {
    return kNoSuchRecord;
  }
  if (count >= 3) SetParamText(ParamRef(3), SentenceOf(status));
  return kDone;
}

}  // namespace net
