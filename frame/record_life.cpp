#include "frame/record_life.h"

#include "platform/blocks.h"
#include "platform/threads.h"

namespace frame {

namespace {

// The waits below sleep on the leavers' events; the bound only limits what
// a wake-up lost to a second waiter (each waiter passes the wake on) or an
// interrupted wait costs.
constexpr uint32_t kLeaveWaitBoundMs = 50;
// A leaver sets the event just before its last store (after it, the
// memory may be gone), so a waiter woken by it may find the store not made
// yet: it looks again a few times before it sleeps anew.
constexpr int kLooksAfterWake = 200;

template <typename Done>
void WaitFor(plat::AutoResetEvent& event, Done done) {
  while (!done()) {
    if (!event.Wait(kLeaveWaitBoundMs)) continue;
    for (int look = 0; look < kLooksAfterWake && !done(); ++look) plat::SleepMilliseconds(0);
  }
  // Another waiter for the same news may have lost the wake to this one.
  event.Set();
}

}  // namespace

void EnterThread(Session& session) { (void)IncrementCounter(session.threadCount); }

void LeaveThread(Session& session) {
  session.lifeWake.Set();
  (void)DecrementCounter(session.threadCount);
}

void WaitForDataThreads(Session& session) {
  WaitFor(session.lifeWake, [&] { return session.threadCount.load() == 0; });
}

void ListenerLeft(Session& session) {
  session.listenerRunning = 0;
  session.lifeWake.Set();
}

void WaitForListener(Session& session) {
  WaitFor(session.lifeWake, [&] { return session.listenerRunning.load() == 0; });
}

void NetworkThreadLeft(SharedState& state) {
  state.networkThreadsLeft.Set();
  (void)DecrementCounter(state.networkThreadCount);
}

void WaitForNetworkThreads(SharedState& state) {
  WaitFor(state.networkThreadsLeft, [&] { return state.networkThreadCount.load() == 0; });
}

bool MakeReceiveBuffer(Connection& record) {
  if (record.receive.buffer) return true;
  record.receive.buffer = plat::AllocBlock(kRecvBufferSize);
  record.receive.capacity = record.receive.buffer ? kRecvBufferSize : 0;
  return record.receive.buffer != nullptr;
}

void RenewReceiveBuffer(Connection& record) {
  if (!record.receive.buffer || record.receive.capacity <= kRecvBufferSize) return;
  plat::BlockHandle grown = record.receive.buffer;
  const int32_t capacity = record.receive.capacity;
  record.receive.buffer = nullptr;
  if (MakeReceiveBuffer(record)) {
    plat::FreeBlock(grown);
    return;
  }
  // No memory for a fresh one: the grown one is kept as it is.
  record.receive.buffer = grown;
  record.receive.capacity = capacity;
}

uint32_t Accept(Connection& record, plat::SocketHandle accepted, const plat::SocketAddress& peer) {
  Session& session = *record.session;
  record.peer = peer;
  record.peerLength = sizeof record.peer;
  record.peerAddress = __builtin_bswap32(peer.address);
  record.peerPort = plat::PortOf(peer);
  record.tls.context = session.tls.context;
  // A new client in the record, under an id of its own: an id of the
  // record's last client names nothing now. The receive work's mark and
  // count come before Active, so whoever sees the record Active sees it
  // owned, and a close that waits for the session's threads waits for it.
  const uint32_t id = NewConnectionId(record);
  record.receiving = 1;
  EnterThread(session);
  record.socket = accepted;
  MoveRecord(record, RecordEvent::Accept, Active);
  return id;
}

void AbandonAccept(Connection& record) {
  record.receiving = 0;
  MoveRecord(record, RecordEvent::AcceptFailed, Closed);
  LeaveThread(*record.session);
}

void TakeDatagram(Connection& record, RecordEvent event) {
  // Each datagram is a connection of its own to the handler: its id ends
  // when the record is given back.
  (void)NewConnectionId(record);
  MoveRecord(record, event, DataWaiting);
}

uint32_t OpenClientRecord(Connection& record) {
  const uint32_t id = NewConnectionId(record);
  MoveRecord(record, RecordEvent::Open, Active);
  return id;
}

void FailOpen(Connection& record) { MoveRecord(record, RecordEvent::OpenFailed, Closed); }

void BeginReceive(Connection& record) { CountBusy(*record.session); }

void HandToDispatch(Connection& record) {
  Session& session = *record.session;
  SharedState* state = record.sharedState;
  // Everything is stored before the state changes hands: the dispatch
  // reads the record once it sees DataWaiting.
  record.receiving = 0;
  MoveRecord(record, RecordEvent::HandToDispatch, DataWaiting);
  LowerBusy(session);
  LeaveThread(session);
  // The block outlives the session's threads; the record may not.
  PostDataWaiting(state);
}

void GiveBack(Connection& record) {
  Session& session = *record.session;
  // `receiving` first: once Closed, the listener may hand the record to the
  // next receive work at once, which sets it again.
  record.receiving = 0;
  MoveRecord(record, RecordEvent::GiveBack, Closed);
  session.listenerWake.Set();
  LowerBusy(session);
  LeaveThread(session);
}

void Dispatch(Connection& record) {
  Session& session = *record.session;
  (void)IncrementCounter(session.dispatchCount);
  record.dispatchOpen = 1;
  session.readyForDispatch = 0;
  MoveRecord(record, RecordEvent::Dispatch, Dispatched);
}

void Refuse(Connection& record) {
  Session& session = *record.session;
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  record.receive.length = 0;
  (void)EndDispatch(record);
  MoveRecord(record, RecordEvent::Refuse, Closed);
  session.listenerWake.Set();
  session.readyForDispatch = 1;
  PostDataWaiting(record.sharedState);
}

void EndDatagram(Connection& record) {
  Session& session = *record.session;
  (void)EndDispatch(record);
  session.readyForDispatch = 1;
  // From the states this request left it in only: once Closed, the
  // listener may fill the record with the next datagram at any moment.
  if (!MoveRecordIf(record, RecordEvent::DatagramDone, Dispatched, Closed))
    (void)MoveRecordIf(record, RecordEvent::DatagramDone, Sending, Closed);
  session.listenerWake.Set();
}

Connection* BeginServing(Session& session, Connection& record) { return session.servedRecord.exchange(&record); }

void EndServing(Session& session, Connection* outer) {
  session.servedRecord.store(outer);
  // The procedure's answer may have made the record Closed meanwhile.
  session.listenerWake.Set();
}

bool EndRequest(Connection& record) {
  const bool ended = EndDispatch(record);
  if (ended && record.session->isListening.load()) PostDataWaiting(sharedState.load());
  return ended;
}

void ReleaseDispatch(Connection& record) {
  Session& session = *record.session;
  session.readyForDispatch = 1;
  (void)EndDispatch(record);
  if (session.isListening.load()) PostDataWaiting(sharedState.load());
}

void Defer(Connection& record) {
  Session& session = *record.session;
  if (session.isListening.load()) {
    // Only a request still waiting for its answer is deferred: a record the
    // answer has moved on (sending, Active again, or Closed and so free for
    // the next client) keeps the state its owner gave it.
    (void)MoveRecordIf(record, RecordEvent::Defer, Dispatched, Sending);
    session.readyForDispatch = 1;
    (void)EndDispatch(record);
    PostDataWaiting(sharedState.load());
  } else {
    (void)EndDispatch(record);
  }
}

void BeginSend(Connection& record) {
  if (record.session->isListening.load()) MoveRecord(record, RecordEvent::BeginSend, Sending);
}

void EndSend(Connection& record, bool closed) { MoveRecord(record, RecordEvent::EndSend, closed ? Closed : Active); }

void AfterSend(Connection& record, bool closed, bool sendThread) {
  Session& session = *record.session;
  LowerBusy(session);
  // After the lowering: a request that came in while this reply went out
  // is dispatched now, not only when some later message arrives.
  if (session.isListening.load()) PostDataWaiting(sharedState.load());
  // A listener waiting for a free record takes this one now; woken only
  // once the sender is done with the record, not as soon as it is Closed.
  // Not while a handler procedure still serves the record (an answer sent
  // in place): the listener would find it taken and wait again, and the
  // procedure's return (EndServing, which clears the mark before it wakes
  // the listener) is the wake that frees it.
  if (closed && session.servedRecord.load() != &record) session.listenerWake.Set();
  // Last: closing the session waits for this count, so nothing of the
  // record is touched after it.
  if (sendThread) LeaveThread(session);
}

void Close(Connection& record) {
  MoveRecord(record, RecordEvent::Close, Closed);
  if (record.session) record.session->listenerWake.Set();
}

void MarkReading(Connection& record) {
  // Stored only when it changes, so a loop of reads pays no store barrier
  // each time.
  if (record.state.load(std::memory_order_relaxed) != Reading) MoveRecord(record, RecordEvent::Read, Reading);
}

void MarkWaiting(Connection& record) { (void)MoveRecordIf(record, RecordEvent::Waiting, Active, DataWaiting); }

}  // namespace frame
