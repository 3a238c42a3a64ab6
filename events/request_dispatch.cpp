// Request dispatch on "DATA IS WAITING": each listening session hands its
// first waiting request to the handler row whose pattern begins it, and a
// UDP server its datagram to its first row. Main thread only.
//
// A handler procedure may close the connection or dispose of the session:
// after every call into the host the record is looked up again by its id,
// and nothing of it is touched unless it is still the record dispatched.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "events/events.h"
#include "events/request_arguments.h"
#include "frame/blocks.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/blocks.h"
#include "platform/messages.h"

namespace events {

namespace {

using frame::Connection;
using frame::Session;
using frame::SharedState;

constexpr int32_t kRecvBufferSize = 32760;

uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }

std::string CallerAddress(const plat::SocketAddress& peer) {
  char dotted[16];
  plat::FormatAddress(peer.address, dotted);
  return std::string(dotted) + ":" + std::to_string(plat::PortOf(peer));
}

// The record `id` names, when it is still `record`.
bool StillDispatched(SharedState* state, uint32_t id, const Connection* record) {
  return frame::ResolveRecordId(state, id).connection == record;
}

// Closes a request no handler takes, and lets the session's next request
// be dispatched.
void RefuseRequest(SharedState* state, Session& session, Connection& record) {
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  record.recvLength = 0;
  record.state = frame::Closed;
  session.listenerWake.Set();
  frame::DecrementCounter(session.dispatchCount);
  session.readyForDispatch = 1;
  plat::PostWindowMessage(frame::hostWindow.load(), state->msgDataIsWaiting, 0, 0);
}

void DeliverDatagram(SharedState* state, Session& session, Connection& record, uint32_t id) {
  const frame::ServerHandler& row = session.serverHandlers[0];
  if (session.dataIsBinary.load()) {
    frame::OwnedBlock block(record.recvBuffer);
    frame::SetParamBinaryHandle(row.dataInRef, block);
    (void)block.Release();
  } else {
    std::string text;
    if (record.recvBuffer) {
      frame::BlockLock lock(record.recvBuffer);
      text.assign(reinterpret_cast<const char*>(lock.data()), static_cast<size_t>(record.recvLength));
    }
    frame::SetParamText(row.dataInRef, text.c_str());
  }
  record.recvLength = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  frame::CallHandlerProcedure(row.procedureName);
  if (!StillDispatched(state, id, &record)) return;
  record.state = frame::Closed;
  session.listenerWake.Set();
  frame::DecrementCounter(session.dispatchCount);
  session.readyForDispatch = 1;
}

}  // namespace

void ServeRequest(SharedState* state, Session& session, Connection& record, uint32_t id) {
  if (!record.recvBuffer) {
    RefuseRequest(state, session, record);
    return;
  }
  // The arguments come from the request as sent; the data is then
  // converted once, and the patterns are matched against what the handler
  // is given.
  const RequestArguments arguments = TakeArguments(record, session);
  ConvertRequestData(record, session);
  const int32_t length = record.recvLength;
  const frame::ServerHandler* chosen = nullptr;
  const frame::ServerHandler* fallback = nullptr;
  size_t patternLength = 0;
  {
    frame::BlockLock lock(record.recvBuffer);
    const uint8_t* data = lock.data();
    for (int i = 0; i < session.handlerCount && i < frame::kHandlerCount && !chosen; ++i) {
      const frame::ServerHandler& row = session.serverHandlers[i];
      const size_t n = strnlen(row.pattern, sizeof row.pattern);
      if (n == 0) {
        if (!fallback) fallback = &row;
        continue;
      }
      if (static_cast<size_t>(length) < n) continue;
      bool same = true;
      for (size_t k = 0; k < n && same; ++k) same = Upper(data[k]) == Upper(static_cast<uint8_t>(row.pattern[k]));
      if (same) {
        chosen = &row;
        patternLength = n;
      }
    }
  }
  if (!chosen && !fallback) {
    RefuseRequest(state, session, record);
    return;
  }
  const frame::ServerHandler& row = chosen ? *chosen : *fallback;
  frame::SetParamText(row.patternRef, chosen ? std::string(row.pattern, patternLength).c_str() : "");
  {
    frame::BlockLock lock(record.recvBuffer);
    const int32_t remaining = length - static_cast<int32_t>(patternLength);
    std::memmove(lock.data(), lock.data() + patternLength, static_cast<size_t>(remaining));
    std::memcpy(lock.base(), &remaining, sizeof remaining);
    // The receive thread keeps a byte free behind the request.
    lock.data()[remaining] = 0;
  }
  {
    frame::OwnedBlock block(record.recvBuffer);
    if (session.dataIsBinary.load())
      frame::SetParamBinaryHandle(row.dataInRef, block);
    else
      (void)frame::SetParamTextHandle(row.dataInRef, block);
    (void)block.Release();
  }
  StoreArguments(state, session, arguments);
  record.recvLength = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  Connection* const outer = session.servedRecord.exchange(&record);
  frame::CallHandlerProcedure(row.procedureName);
  session.servedRecord.store(outer);
  // The procedure's answer may have made the record Closed meanwhile.
  session.listenerWake.Set();
  // A buffer grown by a large request goes back to its first size, unless
  // the answer has moved the record on (a send thread may use the buffer).
  if (!StillDispatched(state, id, &record) || record.state.load() != frame::Dispatched) return;
  if (record.recvCapacity > kRecvBufferSize) {
    if (plat::BlockHandle fresh = plat::AllocBlock(kRecvBufferSize)) {
      plat::FreeBlock(record.recvBuffer);
      record.recvBuffer = fresh;
      record.recvCapacity = kRecvBufferSize;
    }
  }
}

namespace {

// Where each session's scan for a waiting request begins: behind the record
// dispatched last. Scanning from the first record every time would let
// requests that keep arriving in the low records pass one that waits in a
// high record, for as long as the load lasts. Main thread only.
int32_t scanStart[frame::kSessionCount] = {};

}  // namespace

void DispatchWaitingRequests(SharedState* state) {
  const int32_t limit = state->sessionScanLimit.load();
  for (int32_t s = 0; s < limit && s < frame::kSessionCount; ++s) {
    Session& session = state->sessions[s];
    if (!session.inUse || !session.isListening.load() || session.handlersBlocked || !session.connections.load())
      continue;
    const int32_t busy = session.busyCount.load();
    if (busy > session.busyPeak.load()) session.busyPeak = busy;
    const int32_t start = scanStart[s];
    for (int32_t k = 0;; ++k) {
      // Looked up again on every step: a handler may have replaced or
      // freed the array.
      Connection* records = session.connections.load();
      const int32_t count = session.connectionRecords.load();
      if (!records || k >= count) break;
      const int32_t i = (start + k) % count;
      Connection& record = records[i];
      if (session.dispatchCount.load() < 0) session.dispatchCount = 0;
      if (record.state.load() != frame::DataWaiting || session.dispatchCount.load() != 0 ||
          !session.readyForDispatch.load())
        continue;
      frame::IncrementCounter(session.dispatchCount);
      session.readyForDispatch = 0;
      record.state = frame::Dispatched;
      scanStart[s] = (i + 1) % count;
      if (state->loggingOn.load())
        frame::WriteTraceLine(state, "STEP 3: DispatchRequest for connection number: ", record.number, false);
      const uint32_t id = frame::ConnectionId(state, &record);
      if (session.isUdpServer.load())
        DeliverDatagram(state, session, record, id);
      else
        ServeRequest(state, session, record, id);
      if (!session.inUse || !session.isListening.load()) break;
    }
  }
}

// "MEMORY CLEANUP": the second parameter is the SentBuffers a finished send
// thread handed over; they are freed here, on the host's thread.
void ReleaseSendBuffers(SharedState* state, intptr_t sentBuffers) {
  auto* sent = reinterpret_cast<frame::SentBuffers*>(sentBuffers);
  if (sent && frame::TakeSentBuffers(state, sent)) frame::FreeSentBuffers(sent);
}

}  // namespace events
