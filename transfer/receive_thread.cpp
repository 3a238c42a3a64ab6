// RecvDataThread: waits for an accepted connection's first bytes (after
// the TLS handshake on a secure session), collects one request into the
// record's receive buffer, checks the peer and hands the record to the
// event handler with "DATA IS WAITING".
//
// The thread owns the record from its start (the starter set `receiving`)
// until it stores DataWaiting or Closed; its last touch of the record and
// the session is lowering threadCount, after which a close may free them.
#include "transfer/receive_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>

#include "frame/blocks.h"
#include "frame/library_threads.h"
#include "frame/record_life.h"
#include "frame/trace_log.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "tls/session_tls.h"
#include "transfer/deadlines.h"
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
// A read goes straight into the receive buffer while the buffer has at
// least a chunk's room free (and the cap allows it): a chunk's size in the
// head, and in the body what is left of it, up to this much at once, so a
// large body takes few reads and no copy from the chunk, and no read goes
// further past the request's end than a chunk's would (what comes behind a
// request stays in the socket for what reads the connection next).
constexpr int32_t kLargestRead = 1 << 20;

int32_t NextReadSize(const RequestProgress& progress, int32_t stored) {
  return static_cast<int32_t>(std::clamp<int64_t>(BodyBytesLeft(progress, stored), kReadChunk, kLargestRead));
}

constexpr uint32_t kFirstBytesTimeoutMs = 6000;
constexpr uint32_t kRequestTimeoutMs = 120000;
constexpr uint32_t kRefusedPeerPauseMs = 50;

constexpr const char* kClosedEarly = "Socket closed prematurely by remote!";
constexpr const char* kNoPeerInfo = "Can't get peer info.";
constexpr const char* kWrongPeer =
    "Permission denied unexpected ip address from peer(Look at OpenServer 'remoteIP' field).";
constexpr const char* kNoRoom = "Recv failed! No memory for the request.";

// The requests the collector refuses: the sentence recorded as the
// connection's error, and its code.
struct Refusal {
  AppendResult result;
  const char* sentence;
  int32_t code;
};
constexpr Refusal kRefusals[] = {
    {AppendResult::TooLarge, "Recv failed! The request is larger than the server accepts.", plat::kNoBufferSpace},
    {AppendResult::HeadTooLarge, "Recv failed! The request head is larger than the server accepts.",
     plat::kNoBufferSpace},
    {AppendResult::BadLength, "Recv failed! The request's Content-Length is not valid.", plat::kInvalidArgument},
    {AppendResult::NoMemory, kNoRoom, plat::kNoBufferSpace},
};

const Refusal& RefusalOf(AppendResult result) {
  for (const Refusal& refusal : kRefusals)
    if (refusal.result == result) return refusal;
  return kRefusals[std::size(kRefusals) - 1];
}

// Written by main (TCP.OpenServer), read by the receive threads.
std::atomic<int64_t> requestLimit{kDefaultRequestLimit};
std::atomic<int64_t> headLimit{kDefaultHeadLimit};
std::atomic<uint32_t> handshakeTimeout{kDefaultHandshakeTimeoutMs};
std::atomic<uint32_t> headTimeout{kDefaultHeadTimeoutMs};
std::atomic<uint32_t> bodyTimeout{kDefaultBodyTimeoutMs};

bool Logging(const SharedState* state) { return state && state->loggingOn.load(); }

void CloseTransportAndSocket(Connection& connection, bool afterFailedHandshake) {
  if (connection.tls.secure.load() || connection.tls.channel) {
    if (afterFailedHandshake)
      tls::CloseTlsObject(connection);
    else
      tls::FreeTlsObject(connection);
  }
  connection.transport = nullptr;
  const plat::SocketHandle socket = connection.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
}

// Gives the record up (Closed, the listener woken, the counters down); the
// work's last touch of the record.
void FinishClosed(Connection& connection) { frame::GiveBack(connection); }

void CloseReceived(Connection& connection, bool afterFailedHandshake = false) {
  CloseTransportAndSocket(connection, afterFailedHandshake);
  FinishClosed(connection);
}

void RefuseRequest(Connection& connection, const SharedState* state, const char* sentence, int32_t code) {
  if (Logging(state)) frame::ShowErrorBox(sentence);
  RecordError(connection, sentence, code);
  CloseReceived(connection);
}

// A request its collection could not store (`appended`): what it grew is
// freed at once, and the request refused with the sentence of its kind.
void RefuseCollected(Connection& connection, const SharedState* state, AppendResult appended) {
  ShrinkRequestBuffer(connection);
  const Refusal& refusal = RefusalOf(appended);
  RefuseRequest(connection, state, refusal.sentence, refusal.code);
}

// A fresh zeroed buffer for the request: a record that a close left
// without one gets one again.
bool ResetRequest(Connection& connection) {
  if (!connection.receive.buffer) {
    if (!frame::MakeReceiveBuffer(connection)) return false;
  } else {
    frame::BlockLock lock(connection.receive.buffer);
    std::memset(lock.base(), 0, static_cast<size_t>(connection.receive.capacity));
  }
  connection.receive.contentLength = connection.receive.length = connection.receive.bodyShrink = 0;
  connection.receive.isPostOrPut = connection.receive.isGet = connection.receive.headerEnded = 0;
  return true;
}

// The code of a wait that ran out on the connection's transport: what its
// read would have failed with.
int32_t TimedOutCode(const Connection& connection) {
  return connection.tls.channel ? tls::kTlsWantsIo : plat::kTimedOut;
}

enum class ReadBound { Set, HeadTimeUp, Failed };

// Bounds the next read of the request by what is left of its head's time
// (and by `cap`, the per-read time-out), or once the head is in, by the
// wait allowed for the body's next bytes. The time-out is the layer's own
// value, so setting it before every read costs no system call.
ReadBound BoundNextRead(Connection& connection, bool headEnded, uint32_t headStarted, uint32_t headMs, uint32_t bodyMs,
                        uint32_t cap) {
  uint32_t waitMs = bodyMs;
  if (!headEnded) {
    waitMs = MillisecondsLeft(headStarted, headMs, plat::TickCount());
    if (waitMs == 0) return ReadBound::HeadTimeUp;
    if (waitMs > cap) waitMs = cap;
  }
  return transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout,
                                   static_cast<int32_t>(waitMs)) == 0
             ? ReadBound::Set
             : ReadBound::Failed;
}

// 1: a request was handed on; 0: the connection was closed.
int32_t Receive(Connection& connection) {
  Session& session = *connection.session;
  SharedState* state = connection.sharedState;
  frame::BeginReceive(connection);
  uint8_t chunk[kReadChunk] = {};

  // Every wait of a client is bounded twice: each read by its own
  // time-out, and the handshake and the request's head each by a deadline
  // of their own, so a client that trickles bytes just inside the per-read
  // time-out still lets go of the record in bounded time.
  const uint32_t handshakeMs = handshakeTimeout.load();
  const uint32_t headMs = headTimeout.load();
  const uint32_t bodyMs = bodyTimeout.load();

  // The time-out is set before the handshake, so a peer that never speaks
  // cannot hold the record in it.
  if (transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout,
                                static_cast<int32_t>(kFirstBytesTimeoutMs)) != 0) {
    CloseReceived(connection);
    return 0;
  }
  if (!AcceptTlsHandshake(connection, kFirstBytesTimeoutMs, handshakeMs)) {
    CloseReceived(connection, true);
    return 0;
  }
  const uint32_t headStarted = plat::TickCount();
  int32_t code = 0;
  if (BoundNextRead(connection, false, headStarted, headMs, bodyMs, kFirstBytesTimeoutMs) != ReadBound::Set) {
    CloseReceived(connection);
    return 0;
  }
  // With auto-read on, the wait for the first bytes is the request's
  // first read: they are in the chunk (`first`) and go into the request
  // below. Without, they are only looked at and stay for the host's reads.
  // Either way a failure or a time-out of this wait is the peek's.
  const bool autoRead = session.autoRead.load() != 0;
  const int32_t waiting = autoRead ? connection.transport->read(connection, chunk, kReadChunk, &code)
                                   : connection.transport->peek(connection, chunk, kReadChunk, &code);
  int32_t first = autoRead ? waiting : 0;
  if (waiting < 0) {
    (void)ReportFailure(ErrorTable::ReceiveThreadPeek, &connection, code);
    CloseReceived(connection);
    return 0;
  }
  if (waiting == 0) {
    CloseReceived(connection);
    return 0;
  }
  // The time-out the connection keeps for what reads it after this thread
  // (the read commands with auto-read off, or on a dispatched request);
  // the collection below bounds each of its own reads tighter.
  if (transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout,
                                static_cast<int32_t>(kRequestTimeoutMs)) != 0) {
    CloseReceived(connection);
    return 0;
  }
  if (!ResetRequest(connection)) {
    RefuseRequest(connection, state, kNoRoom, plat::kNoBufferSpace);
    return 0;
  }

  if (autoRead) {
    if (Logging(state))
      frame::WriteTraceLine(state, "STEP 2: RecvDataThread on connection number: ", connection.number, false);
    const RequestLimits limits{requestLimit.load(), headLimit.load()};
    RequestProgress progress;
    bool complete = false;
    while (!complete && first > 0) {
      const AppendResult appended = AppendRequestData(connection, progress, chunk, first, limits);
      first = 0;
      if (appended != AppendResult::Stored) {
        RefuseCollected(connection, state, appended);
        return 0;
      }
      complete = IsRequestComplete(connection, progress);
    }
    while (!complete) {
      const ReadBound bound =
          BoundNextRead(connection, HeadEnded(progress), headStarted, headMs, bodyMs, kRequestTimeoutMs);
      if (bound != ReadBound::Set) {
        // The head's time ran out between reads: reported as the read
        // that waited for it would be.
        if (bound == ReadBound::HeadTimeUp)
          (void)ReportFailure(ErrorTable::ReceiveThreadRecv, &connection, TimedOutCode(connection));
        CloseReceived(connection);
        return 0;
      }
      // Straight into the buffer when it has the room; else into the
      // chunk, which grows the buffer for it or meets the cap.
      const int32_t room = RequestRoom(connection, limits, NextReadSize(progress, connection.receive.length));
      const bool direct = room >= kReadChunk;
      std::optional<frame::BlockLock> target;
      if (direct) target.emplace(connection.receive.buffer);
      const int32_t count =
          direct ? connection.transport->read(connection, target->data() + connection.receive.length, room, &code)
                 : connection.transport->read(connection, chunk, kReadChunk, &code);
      if (count <= 0) target.reset();
      if (count < 0) {
        (void)ReportFailure(ErrorTable::ReceiveThreadRecv, &connection, code);
        // A request given up frees what it grew at once.
        ShrinkRequestBuffer(connection);
        CloseReceived(connection);
        return 0;
      }
      if (count == 0) {
        if (Logging(state)) frame::ShowErrorBox(kClosedEarly);
        ShrinkRequestBuffer(connection);
        CloseReceived(connection);
        return 0;
      }
      const AppendResult appended = direct ? CommitRequestData(connection, progress, target->base(), count, limits)
                                           : AppendRequestData(connection, progress, chunk, count, limits);
      target.reset();
      if (appended != AppendResult::Stored) {
        RefuseCollected(connection, state, appended);
        return 0;
      }
      complete = IsRequestComplete(connection, progress);
    }
    if (transfer::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout,
                                  static_cast<int32_t>(kRequestTimeoutMs)) != 0) {
      CloseReceived(connection);
      return 0;
    }
  }

  connection.peerLength = sizeof connection.peer;
  if (plat::GetPeerAddress(connection.socket.load(), &connection.peer) != 0) {
    if (Logging(state)) frame::ShowErrorBox(kNoPeerInfo);
    ShrinkRequestBuffer(connection);
    CloseReceived(connection);
    return 0;
  }
  const uint32_t allowed = session.allowedPeer;
  if (allowed != 0 && connection.peer.address != allowed) {
    if (Logging(state)) frame::ShowErrorBox(kWrongPeer);
    ShrinkRequestBuffer(connection);
    CloseTransportAndSocket(connection, false);
    plat::SleepMilliseconds(kRefusedPeerPauseMs);
    FinishClosed(connection);
    return 0;
  }

  // Everything is stored before the state changes hands: the dispatch
  // reads the record once it sees DataWaiting.
  frame::HandToDispatch(connection);
  return 1;
}

}  // namespace

void RecvDataThread(void* argument) { (void)Receive(*static_cast<Connection*>(argument)); }

void RefreshRequestLimit() {
  requestLimit = RequestLimitSetting();
  headLimit = HeadLimitSetting();
  const ConnectionDeadlines deadlines = ReadConnectionDeadlines();
  handshakeTimeout = deadlines.handshakeMs;
  headTimeout = deadlines.headMs;
  bodyTimeout = deadlines.bodyMs;
  frame::RefreshThreadStack();
}

}  // namespace transfer
