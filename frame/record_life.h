// The life of a connection record: every change of `Connection::state`
// and the signals that go with it (`receiving`, the id, the dispatch gate,
// `servedRecord`, the listener's wake, the busy and thread counters, the
// posts), in one place and in one order.
//
// The record's states and who moves it between them are the rows of
// kRecordTransitions below: each operation names its event, checks that the
// record is in one of the row's from-states (a live check: a record in any
// other state is a bookkeeping fault and stops the test that makes it), and
// stores the row's to-state. The operations that do more than the store
// (accept, hand to dispatch, give back, dispatch, refuse, the end of a send,
// close) do their counters, wake-ups and posts here, so a path that changes
// a record cannot forget one or do them in another order.
//
// Frame-level, so both libraries use it: the command library's listener,
// receive, send and read code, and the event handler's dispatch. It names no
// subsystem: closing a TLS object or a transport stays with the caller,
// which does it before the transition that gives the record back.
//
// The waits of the host's thread and the listener for the session's threads
// (WaitForDataThreads, WaitForListener, WaitForNetworkThreads) sleep on the
// events the leaving threads set, not on a poll.
#pragma once

#include <cstdint>
#include <iterator>

#include "frame/shared_state.h"
#include "platform/check.h"

namespace frame {

enum class RecordEvent : int32_t {
  Accept,          // the accept thread takes a connection into a free record
  AcceptFailed,    // ... and no receive worker could take it
  Open,            // TCP.OpenClient's connection is up
  OpenFailed,      // ... or is not
  Datagram,        // the UDP thread fills its record with a datagram
  HeldDatagram,    // ... or with the oldest it held, it or the dispatch
  HandToDispatch,  // the receive work has a whole request
  GiveBack,        // the receive work closes the connection
  Dispatch,        // the dispatch hands the request to a handler
  Refuse,          // ... or no handler takes it
  DatagramDone,    // the handler of a datagram has returned
  Defer,           // TCP.DeferSend on a dispatched request
  BeginSend,       // the start steps of an answer (listening session)
  EndSend,         // its end steps: Closed (auto-close) or Active
  Read,            // a read command works on the connection
  Waiting,         // TCP.Status sees bytes waiting on an idle connection
  Break,           // a socket failure whose sentence row names a state
  Close,           // the record's connection is closed (lock held)
};

// Who makes the transition. Holder: the thread holding the connection lock
// (a send or read command on main, a send thread, CloseConnection).
enum class RecordThread : int32_t { Listener, Receive, Main, Holder, Any };

constexpr uint32_t StateBit(int32_t state) { return 1u << static_cast<uint32_t>(state); }
inline constexpr uint32_t kBrokenStates = StateBit(Abort) | StateBit(Reset) | StateBit(Shutdown);
inline constexpr uint32_t kAnyState = StateBit(Closed) | StateBit(Dispatched) | StateBit(Listen) | StateBit(Active) |
                                      StateBit(DataWaiting) | StateBit(Sending) | StateBit(Reading) | kBrokenStates;
inline constexpr uint32_t kOpenStates = kAnyState & ~StateBit(Closed);

struct RecordTransition {
  RecordEvent event;
  uint32_t from;  // StateBit of each state the event may find
  uint32_t to;    // StateBit of each state it may leave
  RecordThread thread;
};

inline constexpr RecordTransition kRecordTransitions[] = {
    {RecordEvent::Accept, StateBit(Closed), StateBit(Active), RecordThread::Listener},
    {RecordEvent::AcceptFailed, StateBit(Active), StateBit(Closed), RecordThread::Listener},
    {RecordEvent::Open, StateBit(Closed), StateBit(Active), RecordThread::Main},
    // The connect's failure report may have named a broken state.
    {RecordEvent::OpenFailed, StateBit(Closed) | kBrokenStates, StateBit(Closed), RecordThread::Main},
    {RecordEvent::Datagram, StateBit(Closed), StateBit(DataWaiting), RecordThread::Listener},
    {RecordEvent::HeldDatagram, StateBit(Closed), StateBit(DataWaiting), RecordThread::Any},
    {RecordEvent::HandToDispatch, StateBit(Active), StateBit(DataWaiting), RecordThread::Receive},
    // The receive work's peek may have reported the connection broken.
    {RecordEvent::GiveBack, StateBit(Active) | kBrokenStates, StateBit(Closed), RecordThread::Receive},
    {RecordEvent::Dispatch, StateBit(DataWaiting), StateBit(Dispatched), RecordThread::Main},
    {RecordEvent::Refuse, StateBit(Dispatched), StateBit(Closed), RecordThread::Main},
    // Only from the states the datagram's request leaves (compare-and-swap).
    {RecordEvent::DatagramDone, StateBit(Dispatched) | StateBit(Sending), StateBit(Closed), RecordThread::Main},
    {RecordEvent::Defer, StateBit(Dispatched), StateBit(Sending), RecordThread::Main},
    {RecordEvent::BeginSend, kOpenStates, StateBit(Sending), RecordThread::Holder},
    {RecordEvent::EndSend, kOpenStates, StateBit(Closed) | StateBit(Active), RecordThread::Holder},
    {RecordEvent::Read, kOpenStates, StateBit(Reading), RecordThread::Holder},
    {RecordEvent::Waiting, StateBit(Active), StateBit(DataWaiting), RecordThread::Main},
    {RecordEvent::Break, kAnyState, kBrokenStates, RecordThread::Any},
    {RecordEvent::Close, kAnyState, StateBit(Closed), RecordThread::Holder},
};

constexpr const RecordTransition& TransitionOf(RecordEvent event) {
  for (const RecordTransition& row : kRecordTransitions)
    if (row.event == event) return row;
  return kRecordTransitions[std::size(kRecordTransitions) - 1];
}

// Whether `event` may find the record in `from` and leave it in `to`.
constexpr bool Allows(RecordEvent event, int32_t from, int32_t to) {
  if (from < 0 || from > 31 || to < 0 || to > 31) return false;
  const RecordTransition& row = TransitionOf(event);
  return (row.from & StateBit(from)) != 0 && (row.to & StateBit(to)) != 0;
}

// The one store of a record's state: checked against the table, then made
// (release, so the next owner's acquire load sees what was stored before).
// For the owner of the record; a change that may race another thread's is
// made with MoveRecordIf.
inline void MoveRecord(Connection& record, RecordEvent event, int32_t to) {
  const int32_t from = record.state.load(std::memory_order_relaxed);
  SOCK_CHECK(Allows(event, from, to));
  record.state.store(to);
}
// The same when the record is still in `from`: a compare-and-swap, true
// when it moved.
inline bool MoveRecordIf(Connection& record, RecordEvent event, int32_t from, int32_t to) {
  SOCK_CHECK(Allows(event, from, to));
  return record.state.compare_exchange_strong(from, to);
}

// --- counters ------------------------------------------------------------------------
// busyPeak only ever rises to what busyCount was seen at (a fetch-max):
// two threads raising it together keep the higher value, and nothing but
// TCP.Status's reset lowers it.
inline void RaisePeak(Counter& peak, int32_t seen) {
  int32_t value = peak.load();
  while (seen > value && !peak.compare_exchange_weak(value, seen)) {
  }
}
// Raises busyCount, and busyPeak to it.
inline void CountBusy(Session& session) { RaisePeak(session.busyPeak, IncrementCounter(session.busyCount)); }
inline void LowerBusy(Session& session) { (void)DecrementCounter(session.busyCount); }
// busyPeak raised to what busyCount is now.
inline void NotePeak(Session& session) { RaisePeak(session.busyPeak, session.busyCount.load()); }

// A data thread of the session (receive work or send thread) begins or
// ends. LeaveThread is the thread's last touch of the record and the
// session: it sets the session's lifeWake and then lowers threadCount.
void EnterThread(Session& session);
void LeaveThread(Session& session);
// Waits until the session's data threads have ended (threadCount 0).
void WaitForDataThreads(Session& session);
// The listener thread's last step: clears listenerRunning and wakes
// whoever waits for it (after NetworkThreadLeft, so the waiter finds every
// count of the listener down).
void ListenerLeft(Session& session);
// Waits until the session's listener thread has left (listenerRunning 0).
void WaitForListener(Session& session);
// A listener thread leaves: lowers networkThreadCount (after waking its
// waiters).
void NetworkThreadLeft(SharedState& state);
// Waits until every listener thread has left (networkThreadCount 0).
void WaitForNetworkThreads(SharedState& state);

// --- the receive buffer ------------------------------------------------------------
// Makes the record's receive buffer (kRecvBufferSize) when it has none;
// false when there is no memory. The one place a record gets one.
bool MakeReceiveBuffer(Connection& record);
// A buffer a request grew goes back to kRecvBufferSize (when memory for the
// fresh one can be had).
void RenewReceiveBuffer(Connection& record);

// --- the operations ------------------------------------------------------------------
// The accept thread, under closeLock, on a free Closed record: enters the
// accepted socket and its peer under a fresh id, marks the record owned by
// its receive work (`receiving`, threadCount) and Active. The id.
uint32_t Accept(Connection& record, plat::SocketHandle accepted, const plat::SocketAddress& peer);
// No receive worker could take the record: Closed again (the caller closed
// the socket), ownership and the thread count given back.
void AbandonAccept(Connection& record);
// Under the session's held.lock (the UDP thread holds closeLock as well):
// the datagram stored in the record is its connection,
// under a fresh id; DataWaiting. `event` is Datagram (the UDP thread's
// latest) or HeldDatagram (the oldest the thread held, moved in by the
// thread or the dispatch); the caller asks for the dispatch.
void TakeDatagram(Connection& record, RecordEvent event);
// TCP.OpenClient: the record's connection is up (Active) under a fresh id,
// returned; or it is not, and the record is Closed.
uint32_t OpenClientRecord(Connection& record);
void FailOpen(Connection& record);

// The receive work: the record counted busy at its start; the request
// handed to the dispatch (DataWaiting, then the counters, then the post);
// or the record given back (Closed, the listener woken, the counters).
// Both end the work's ownership: nothing of the record is touched after.
void BeginReceive(Connection& record);
void HandToDispatch(Connection& record);
void GiveBack(Connection& record);

// The dispatch on main: the request handed to a handler (the gate closed,
// dispatchCount raised, Dispatched); refused (its socket closed, Closed,
// the gate open again, the next pass asked for); a datagram's handler
// done (the record given back to the UDP thread unless the answer moved it
// on).
void Dispatch(Connection& record);
void Refuse(Connection& record);
void EndDatagram(Connection& record);
// servedRecord around a handler procedure's call: marks `record` served
// and returns the mark it replaced; EndServing puts that back and wakes the
// listener, which may take the record now.
Connection* BeginServing(Session& session, Connection& record);
void EndServing(Session& session, Connection* outer);

// The way out of the record's dispatched request, whichever comes first
// (see EndDispatch): and when it ended it on a listening session, the next
// dispatch pass is asked for. True when it ended it.
bool EndRequest(Connection& record);
// The gate opened for the session's next request (readyForDispatch), the
// request ended, the pass asked for: a send command that ends its request
// without a thread.
void ReleaseDispatch(Connection& record);
// TCP.DeferSend: a request still dispatched is marked Sending; the gate
// opens and the pass is asked for.
void Defer(Connection& record);

// Sends, by the lock's holder. BeginSend: a listening session's record is
// Sending. EndSend: Closed (the caller closed the transport) or Active.
void BeginSend(Connection& record);
void EndSend(Connection& record, bool closed);
// The steps after an answer's end, once the lock is given back, in this
// order: busyCount lowered; the dispatch pass asked for on a listening
// session; the listener woken when the record is Closed; and when a send
// thread ends, threadCount lowered last.
void AfterSend(Connection& record, bool closed, bool sendThread);

// The lock's holder closed the record's connection (transport and socket
// closed by the caller): Closed, the listener woken.
void Close(Connection& record);
// A read command works on the connection (under the lock).
void MarkReading(Connection& record);
// TCP.Status: an idle Active record with bytes waiting is DataWaiting.
void MarkWaiting(Connection& record);
// A failure's sentence row names the state the connection is in now.
inline void MarkBroken(Connection& record, int32_t state) { MoveRecord(record, RecordEvent::Break, state); }

}  // namespace frame
