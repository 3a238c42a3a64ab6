// RecvDataThread: waits for an accepted connection's first bytes (after
// the TLS handshake on a secure session), collects one request into the
// record's receive buffer, checks the peer and hands the record to the
// event handler with "DATA IS WAITING".
//
// The thread owns the record from its start (the starter set `receiving`)
// until it stores DataWaiting or Closed; its last touch of the record and
// the session is lowering threadCount, after which a close may free them.
#include "transfer/receive_thread.h"

#include <atomic>
#include <cstring>

#include "frame/blocks.h"
#include "frame/trace_log.h"
#include "net/connections.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "tls/session_tls.h"
#include "transfer/error_report.h"
#include "transfer/request_parse.h"
#include "transfer/send_threads.h"
#include "transfer/transport.h"

namespace transfer {

namespace {

using frame::Connection;
using frame::Session;
using frame::SharedState;

constexpr int32_t kReadChunk = 8256;
constexpr int32_t kFirstBytesTimeoutMs = 6000;
constexpr int32_t kRequestTimeoutMs = 120000;
constexpr uint32_t kRefusedPeerPauseMs = 50;

constexpr const char* kClosedEarly = "Socket closed prematurely by remote!";
constexpr const char* kNoPeerInfo = "Can't get peer info.";
constexpr const char* kWrongPeer =
    "Permission denied unexpected ip address from peer(Look at OpenServer 'remoteIP' field).";
constexpr const char* kTooLarge = "Recv failed! The request is larger than the server accepts.";
constexpr const char* kNoRoom = "Recv failed! No memory for the request.";

// Written by main (TCP.OpenServer), read by the receive threads.
std::atomic<int64_t> requestLimit{kDefaultRequestLimit};

bool Logging(const SharedState* state) { return state && state->loggingOn.load(); }

void CountBusy(Session& session) {
  const int32_t busy = frame::IncrementCounter(session.busyCount);
  int32_t peak = session.busyPeak.load();
  while (busy > peak && !session.busyPeak.compare_exchange_weak(peak, busy)) {
  }
}

void CloseTransportAndSocket(Connection& connection, bool afterFailedHandshake) {
  if (connection.secure.load() || connection.tlsObject) {
    if (afterFailedHandshake)
      tls::CloseTlsObject(connection);
    else
      tls::FreeTlsObject(connection);
  }
  connection.transport = nullptr;
  const plat::SocketHandle socket = connection.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
}

// Gives the record up: Closed, counters down. `receiving` is cleared
// first: once Closed, the listener may start the next receive thread on
// the record at once, and that start sets it again. threadCount last:
// after it the record may be freed.
void FinishClosed(Connection& connection) {
  Session& session = *connection.session;
  connection.receiving = 0;
  connection.state.store(frame::Closed);
  session.listenerWake.Set();
  frame::DecrementCounter(session.busyCount);
  frame::DecrementCounter(session.threadCount);
}

void CloseReceived(Connection& connection, bool afterFailedHandshake = false) {
  CloseTransportAndSocket(connection, afterFailedHandshake);
  FinishClosed(connection);
}

void RefuseRequest(Connection& connection, const SharedState* state, const char* sentence, int32_t code) {
  if (Logging(state)) frame::ShowErrorBox(sentence);
  RecordError(connection, sentence, code);
  CloseReceived(connection);
}

// A fresh zeroed buffer for the request: a record that a close left
// without one gets one again.
bool ResetRequest(Connection& connection) {
  if (!connection.recvBuffer) {
    connection.recvBuffer = plat::AllocBlock(net::kRecvBufferSize);
    connection.recvCapacity = connection.recvBuffer ? net::kRecvBufferSize : 0;
    if (!connection.recvBuffer) return false;
  } else {
    frame::BlockLock lock(connection.recvBuffer);
    std::memset(lock.base(), 0, static_cast<size_t>(connection.recvCapacity));
  }
  connection.contentLength = connection.recvLength = connection.bodyShrink = 0;
  connection.isPostOrPut = connection.isGet = connection.headerEnded = 0;
  return true;
}

// 1: a request was handed on; 0: the connection was closed.
int32_t Receive(Connection& connection) {
  Session& session = *connection.session;
  SharedState* state = connection.sharedState;
  CountBusy(session);
  uint8_t chunk[kReadChunk] = {};

  // The time-out is set before the handshake, so a peer that never speaks
  // cannot hold the record in it.
  if (transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout, kFirstBytesTimeoutMs) != 0) {
    CloseReceived(connection);
    return 0;
  }
  if (!AcceptTlsHandshake(connection, kFirstBytesTimeoutMs)) {
    CloseReceived(connection, true);
    return 0;
  }
  int32_t code = 0;
  const int32_t waiting = connection.transport->peek(connection, chunk, kReadChunk, &code);
  if (waiting < 0) {
    (void)ReportFailure(ErrorTable::ReceiveThreadPeek, &connection, code);
    CloseReceived(connection);
    return 0;
  }
  if (waiting == 0) {
    CloseReceived(connection);
    return 0;
  }
  if (transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout, kRequestTimeoutMs) != 0) {
    CloseReceived(connection);
    return 0;
  }
  if (!ResetRequest(connection)) {
    RefuseRequest(connection, state, kNoRoom, plat::kNoBufferSpace);
    return 0;
  }

  if (session.autoRead.load()) {
    if (Logging(state)) frame::WriteTraceLine(state, "STEP 2: RecvDataThread on connection number: ", connection.number, false);
    const RequestModes modes = ModesOf(session);
    const int64_t limit = requestLimit.load();
    RequestProgress progress;
    bool complete = false;
    while (!complete) {
      const int32_t count = connection.transport->read(connection, chunk, kReadChunk, &code);
      if (count < 0) {
        (void)ReportFailure(ErrorTable::ReceiveThreadRecv, &connection, code);
        CloseReceived(connection);
        return 0;
      }
      if (count == 0) {
        if (Logging(state)) frame::ShowErrorBox(kClosedEarly);
        CloseReceived(connection);
        return 0;
      }
      switch (AppendRequestData(connection, progress, modes, chunk, count, limit)) {
        case AppendResult::Stored:
          break;
        case AppendResult::TooLarge:
          RefuseRequest(connection, state, kTooLarge, plat::kNoBufferSpace);
          return 0;
        case AppendResult::NoMemory:
          RefuseRequest(connection, state, kNoRoom, plat::kNoBufferSpace);
          return 0;
      }
      if (progress.firstLineDone) {
        complete = IsRequestComplete(connection, progress, modes);
        // An announced body that cannot fit is refused now, not after the
        // peer has sent up to the limit.
        if (!complete && connection.contentLength > limit) {
          RefuseRequest(connection, state, kTooLarge, plat::kNoBufferSpace);
          return 0;
        }
      }
    }
  }

  connection.peerLength = sizeof connection.peer;
  if (plat::GetPeerAddress(connection.socket.load(), &connection.peer) != 0) {
    frame::ShowErrorBox(kNoPeerInfo);
    CloseReceived(connection);
    return 0;
  }
  const uint32_t allowed = session.allowedPeer;
  if (allowed != 0 && connection.peer.address != allowed) {
    if (Logging(state)) frame::ShowErrorBox(kWrongPeer);
    CloseTransportAndSocket(connection, false);
    plat::SleepMilliseconds(kRefusedPeerPauseMs);
    FinishClosed(connection);
    return 0;
  }

  // Everything is stored before the state changes hands: the dispatch
  // reads the record once it sees DataWaiting.
  connection.receiving = 0;
  connection.state.store(frame::DataWaiting);
  frame::DecrementCounter(session.busyCount);
  frame::DecrementCounter(session.threadCount);
  frame::PostDataWaiting(state);
  return 1;
}

}  // namespace

void RecvDataThread(void* argument) { (void)Receive(*static_cast<Connection*>(argument)); }

void RefreshRequestLimit() {
  requestLimit = RequestLimitSetting();
  RefreshThreadStack();
}

}  // namespace transfer
