// Request dispatch on "DATA IS WAITING": each listening session hands its
// first waiting request to the handler row whose pattern begins it, and a
// UDP server its datagram to its first row. Main thread only.
//
// A handler procedure may close the connection or dispose of the session:
// after the procedure's call nothing of the record is touched unless it is
// still in its session's array and holds the connection dispatched.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "events/events.h"
#include "events/request_arguments.h"
#include "frame/blocks.h"
#include "frame/host_values.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "platform/threads.h"

namespace events {

namespace {

using frame::Connection;
using frame::Session;
using frame::SharedState;

uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }

std::string CallerAddress(const plat::SocketAddress& peer) {
  char dotted[16];
  plat::FormatAddress(peer.address, dotted);
  return std::string(dotted) + ":" + std::to_string(plat::PortOf(peer));
}

// Whether `record` still holds the connection `id` named, Closed or not:
// looked at only while the record is in its session's array (a procedure
// may have closed the session and freed the array; a new array in the same
// place holds other ids).
bool HoldsConnection(const Session& session, const Connection* record, uint32_t id) {
  const Connection* array = session.connections.load();
  const int32_t count = session.connectionRecords.load();
  return array && record >= array && record < array + count && record->id.load() == id;
}

// Closes a request no handler takes, and lets the session's next request
// be dispatched.
void RefuseRequest(Connection& record) { frame::Refuse(record); }

void DeliverDatagram(Session& session, Connection& record, uint32_t id) {
  const frame::ServerHandler& row = session.serverHandlers[0];
  if (session.dataIsBinary.load()) {
    frame::OwnedBlock block(record.receive.buffer);
    frame::SetParamBinaryHandle(row.dataInRef, block);
    (void)block.Release();
  } else {
    std::string text;
    if (record.receive.buffer) {
      frame::BlockLock lock(record.receive.buffer);
      text.assign(reinterpret_cast<const char*>(lock.data()), static_cast<size_t>(record.receive.length));
    }
    frame::SetParamText(row.dataInRef, text.c_str());
  }
  record.receive.length = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  frame::CallHandlerProcedure(row.procedureName);
  // Unless the procedure gave the record back already and it holds the next
  // datagram by now: the dispatch ends, once (the procedure may have ended
  // it itself with TCP.DeferSend or a refused TCP.SendData), and the
  // record goes back to the listener.
  if (!HoldsConnection(session, &record, id)) return;
  frame::EndDatagram(record);
}

}  // namespace

namespace {
// Requests handed to a procedure so far, to tell a nested one. Main only.
uint64_t servedRequests = 0;
}  // namespace

void ServeRequest(SharedState* state, Session& session, Connection& record, uint32_t id) {
  if (!record.receive.buffer) {
    RefuseRequest(record);
    return;
  }
  // The arguments come from the request as sent; the data is then
  // converted once, and the patterns are matched against what the handler
  // is given.
  const RequestArguments arguments = TakeArguments(record, session);
  ConvertRequestData(record, session);
  const int32_t length = record.receive.length;
  const frame::ServerHandler* chosen = nullptr;
  const frame::ServerHandler* fallback = nullptr;
  size_t patternLength = 0;
  {
    frame::BlockLock lock(record.receive.buffer);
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
    RefuseRequest(record);
    return;
  }
  const frame::ServerHandler& row = chosen ? *chosen : *fallback;
  frame::SetParamText(row.patternRef, chosen ? std::string(row.pattern, patternLength).c_str() : "");
  {
    frame::BlockLock lock(record.receive.buffer);
    const int32_t remaining = length - static_cast<int32_t>(patternLength);
    std::memmove(lock.data(), lock.data() + patternLength, static_cast<size_t>(remaining));
    std::memcpy(lock.base(), &remaining, sizeof remaining);
    // The receive thread keeps a byte free behind the request.
    lock.data()[remaining] = 0;
  }
  {
    frame::OwnedBlock block(record.receive.buffer);
    if (session.dataIsBinary.load())
      frame::SetParamBinaryHandle(row.dataInRef, block);
    else
      (void)frame::SetParamTextHandle(row.dataInRef, block);
    (void)block.Release();
  }
  StoreArguments(state, session, arguments);
  record.receive.length = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  Connection* const outer = frame::BeginServing(session, record);
  const uint64_t serial = ++servedRequests;
  frame::CallHandlerProcedure(row.procedureName);
  // A buffer grown by a large request goes back to its first size, while
  // the record is still marked served: the listener does not take it, not
  // even Closed by the answer, so no receive thread of a next client uses
  // the buffer (no send thread uses it either). Only when the mark stayed
  // this record's for the whole call: a procedure whose command served
  // another request meanwhile left the record unmarked for a while, and it
  // may be on its way to the next client; its buffer then stays as it is.
  const bool unmarkedMeanwhile = servedRequests != serial;
  if (!unmarkedMeanwhile && HoldsConnection(session, &record, id)) frame::RenewReceiveBuffer(record);
  frame::EndServing(session, outer);
}

namespace {

// Where each session's scan for a waiting request begins: behind the record
// dispatched last. Scanning from the first record every time would let
// requests that keep arriving in the low records pass one that waits in a
// high record, for as long as the load lasts. Main thread only.
int32_t scanStart[frame::kSessionCount] = {};

// A UDP server's datagrams served in one pass at most, so a steady stream
// of them leaves the host's thread to its other messages now and then.
constexpr int32_t kDatagramsPerPass = 64;

// Whether record `i` of a UDP server, given back by the delivery, holds the
// next datagram: the one its session held, moved in here, or one the
// listener put in meanwhile. Not when the array has changed.
bool NextDatagramWaits(SharedState* state, Session& session, Connection* records, int32_t i) {
  if (session.connections.load() != records) return false;
  Connection& record = records[i];
  bool moved = false;
  {
    plat::ScopedLock guard(session.held.lock);
    moved = frame::MoveHeldDatagram(state, session, record);
  }
  // The held datagram's room is free again for the listener's next.
  if (moved) session.listenerWake.Set();
  return record.state.load() == frame::DataWaiting;
}

}  // namespace

void DispatchWaitingRequests(SharedState* state) {
  const int32_t limit = state->sessionScanLimit.load();
  for (int32_t s = 0; s < limit && s < frame::kSessionCount; ++s) {
    Session& session = state->sessions[s];
    if (!session.inUse || !session.isListening.load() || session.handlersBlocked || !session.connections.load())
      continue;
    // Raised only (a fetch-max): a receive thread's raise meanwhile stays.
    frame::NotePeak(session);
    const int32_t start = scanStart[s];
    int32_t datagrams = 0;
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
      frame::Dispatch(record);
      scanStart[s] = (i + 1) % count;
      if (state->loggingOn.load())
        frame::WriteTraceLine(state, "STEP 3: DispatchRequest for connection number: ", record.number, false);
      const uint32_t id = frame::ConnectionId(state, &record);
      if (session.isUdpServer.load()) {
        DeliverDatagram(session, record, id);
        // The datagram the listener took in meanwhile is served in this
        // pass, not after a round through the host's queue; past the pass's
        // bound it waits in the record for the next pass.
        if (session.inUse && session.isListening.load() && NextDatagramWaits(state, session, records, i)) {
          if (++datagrams < kDatagramsPerPass) {
            --k;
            continue;
          }
          frame::PostDataWaiting(state);
        }
      } else {
        ServeRequest(state, session, record, id);
      }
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
