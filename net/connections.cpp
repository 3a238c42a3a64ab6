#include "net/connections.h"

#include <new>

#include "frame/command_library.h"
#include "frame/record_life.h"
#include "platform/blocks.h"
#include "tls/session_tls.h"
#include "transfer/connection_io.h"

namespace net {

using frame::Connection;
using frame::Session;

namespace {

void CloseRecordSocket(Connection& record) {
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
}

// Closes and frees the session's array, under closeLock. Every socket is
// closed first, which ends the data threads' blocking calls; the records
// (their TLS objects and buffers) are let go only once those threads have
// ended, so none of them is freed under a thread that still uses it.
void ReleaseArray(Session& session) {
  plat::ScopedLock guard(*frame::closeLock);
  Connection* array = session.connections.load();
  if (!array) return;
  const int32_t records = session.connectionRecords.load();
  for (int32_t i = 0; i < records; ++i) CloseRecordSocket(array[i]);
  frame::WaitForDataThreads(session);
  for (int32_t i = 0; i < records; ++i) CloseConnection(&array[i]);
  session.connections = nullptr;
  session.connectionRecords = 0;
  for (int32_t i = 0; i < records; ++i) array[i].~Connection();
  plat::FreeFixed(array);
}

}  // namespace

Connection* FirstConnection(Session& session) {
  Connection* array = session.connections.load();
  return array && session.connectionRecords.load() > 0 ? array : nullptr;
}

// A record being made: no other thread has it yet, so its send fields are
// set without the lock.
void InitConnection(Session& session, Connection& record) SOCK_NO_THREAD_SAFETY_ANALYSIS {
  record.session = &session;
  record.socket = plat::kInvalidSocket;
  record.tag = 'B';
  record.state = frame::Closed;
  record.lock.Reset();
  record.peerLength = sizeof record.peer;
  record.receive.buffer = nullptr;
  (void)frame::MakeReceiveBuffer(record);
  record.receive.length = record.receive.contentLength = record.receive.bodyShrink = 0;
  record.receive.isPostOrPut = record.receive.isGet = record.receive.headerEnded = 0;
  record.send.text = nullptr;
  record.send.block = nullptr;
  record.tls.secure = 0;
  record.tls.channel = nullptr;
  record.tls.context = session.tls.context;
  record.transport = nullptr;
  record.peerAddress = 0;
  record.peerPort = 0;
  record.sharedState = frame::sharedState.load();
}

frame::ReturnCode MakeConnections(Session& session, int32_t n) {
  // The listener thread's socket is closed before this wait, so its
  // blocking call ends and the thread leaves; it takes closeLock on its way
  // out, so the wait is made without it.
  frame::WaitForListener(session);
  ReleaseArray(session);
  // Zero-filled, so every field not set below (prefix among them) starts 0.
  void* memory = n > 0 ? plat::AllocFixed(sizeof(Connection) * static_cast<size_t>(n)) : nullptr;
  if (!memory) {
    session.connectionCount = 0;
    return frame::kNoMemory;
  }
  auto* array = static_cast<Connection*>(memory);
  for (int32_t i = 0; i < n; ++i) {
    Connection* record = new (&array[i]) Connection();
    InitConnection(session, *record);
    record->number = i + 1;
  }
  session.connectionRecords = n;
  session.connections = array;
  return frame::kDone;
}

namespace {

// The close itself, under the record's lock.
void CloseLocked(Connection* record) SOCK_REQUIRES(record->lock) {
  if (record->tls.secure.load() && record->tls.channel) tls::CloseTlsObject(*record);
  CloseRecordSocket(*record);
  record->transport = nullptr;
  record->readAhead.appliedTimeoutMs = 0;
  // sendText comes from the same fixed heap as the array.
  plat::FreeFixed(record->send.text);
  record->send.text = nullptr;
  plat::FreeBlock(record->send.block);
  record->send.block = nullptr;
  plat::FreeBlock(record->receive.buffer);
  record->receive.buffer = nullptr;
  record->receive.capacity = 0;
  transfer::DropReadAhead(*record);
  // Closed only now: the listener takes a Closed record (and looks at its
  // receive buffer) once its lock is free, so it finds the close done with
  // the record. The listener is woken once the lock is given back.
  frame::MoveRecord(*record, frame::RecordEvent::Close, frame::Closed);
}

}  // namespace

void CloseConnection(Connection* record) {
  if (!record) return;
  // A send thread on the record owns it until it ends: the close waits for
  // it as a second send would, and so never cuts a reply or frees a buffer
  // under it.
  transfer::TakeConnectionLock(*record);
  CloseLocked(record);
  (void)frame::EndDispatch(*record);
  transfer::ReleaseConnectionLock(*record);
  if (record->session) record->session->listenerWake.Set();
}

bool CloseConnectionOf(Connection& record, uint32_t id) {
  transfer::TakeConnectionLock(record);
  // Looked at under the lock, which keeps the record out of the listener's
  // hands: the connection the id named may have ended while a send thread
  // held the lock, and a record a receive thread owns is that thread's.
  if (record.id.load() != id || record.state.load() == frame::Closed || record.receiving.load()) {
    transfer::ReleaseConnectionLock(record);
    return false;
  }
  CloseLocked(&record);
  // A handler that closes its connection without answering ends the
  // request: the session's next one is dispatched.
  const bool ended = frame::EndDispatch(record);
  transfer::ReleaseConnectionLock(record);
  record.session->listenerWake.Set();
  if (ended && record.session->isListening.load()) frame::PostDataWaiting(frame::sharedState.load());
  return true;
}

void StopListening(Session& session, plat::SocketHandle listener) {
  plat::ScopedLock guard(*frame::closeLock);
  plat::SocketHandle expected = listener;
  if (listener != 0 && session.socket.compare_exchange_strong(expected, 0)) plat::CloseSocket(listener);
  Connection* array = session.connections.load();
  const int32_t records = array ? session.connectionRecords.load() : 0;
  for (int32_t i = 0; i < records; ++i) CloseRecordSocket(array[i]);
}

void CloseAllConnections(Session& session) {
  {
    plat::ScopedLock guard(*frame::closeLock);
    const plat::SocketHandle socket = session.socket.exchange(0);
    if (socket != 0) plat::CloseSocket(socket);
  }
  // A net-service session's listener has no socket of ours: its thread
  // leaves its run loop when this is cleared.
  session.service.active = 0;
  // A listener waiting for a free record sees the socket gone at once.
  session.listenerWake.Set();
  frame::WaitForListener(session);
  plat::ScopedLock guard(*frame::closeLock);
  ReleaseArray(session);
  session.connectionCount = 0;
}

}  // namespace net
