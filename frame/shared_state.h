// The block both libraries share in the host's process, and the records in
// it. Whichever library first needs it creates it and stores it in the
// host's named-pointer store under "SOCKWELL"; the one that leaves last
// frees it.
//
// Thread contract. Every field says who writes it, who reads it, and what
// makes that safe: "main" is the host's main thread (commands, the event
// handler's messages, attach and detach); an atomic is safe on its own; a
// field written before a thread starts and not changed while it runs is
// published by the thread's start; a field "handed over by state" belongs
// to the thread the connection's state names and changes hands with a store
// of `state` (release) that the next owner loads (acquire).
//
// Lock order, outermost first; a thread holding one takes only those after
// it:
//   1. closeLock (the command library's, frame/command_library.h; taken
//      again inside itself, it is recursive, when a close replaces an array)
//   2. a connection's lock `lock` (frame/connection_lock.h): held
//      from a send command to the end of its send thread, and by the read
//      commands, PeekConnection and CloseConnection for their run; taken
//      inside closeLock by the array's release
//   3. a connection's TLS object lock (tls/engine.h: held only around
//      non-blocking OpenSSL calls, never across a wait for the socket, so a
//      waiting read never holds up a send on the same connection)
//   4. a connection's errorLock; a UDP server session's held.lock
//      (frame/records/held_datagrams.h), never held with an errorLock
//   5. logLock (the trace log); sentLock (the pending hand-overs) is a leaf
//      like it, never held with another
//   6. the platform's socket table (inside every socket call)
// No lock is held across a call into the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/connection_lock.h"
#include "frame/host_values.h"
#include "frame/opaque_objects.h"
#include "frame/records/connection_read_ahead.h"
#include "frame/records/connection_receive.h"
#include "frame/records/connection_send.h"
#include "frame/records/discovery_state.h"
#include "frame/records/flags.h"
#include "frame/records/held_datagrams.h"
#include "frame/records/net_service_state.h"
#include "frame/records/tls_state.h"
#include "frame/return_codes.h"
#include "platform/blocks.h"
#include "platform/check.h"
#include "platform/modules.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace frame {

inline constexpr int kSessionCount = 32;
inline constexpr int kScheduledCount = 24;
inline constexpr int kHandlerCount = 50;
inline constexpr int kListFormatColumns = 60;
inline constexpr int kWorkBufferSize = 32010;
// The size a record's receive buffer (`receive.buffer`) is made with; a larger
// request grows it, and the dispatch of a served request gives it back
// this size.
inline constexpr int32_t kRecvBufferSize = 32760;
inline constexpr const char* kSharedKey = "SOCKWELL";
inline constexpr const char* kVersion = "3.0.10";

enum ConnectionState : int32_t {
  Closed = 0,
  Dispatched = 1,
  Listen = 2,
  Active = 4,
  DataWaiting = 6,
  Sending = 8,
  Abort = 10,
  Reset = 12,
  Shutdown = 14,
  Reading = 15,
};
inline bool IsBroken(int32_t state) { return state == Abort || state == Reset || state == Shutdown; }

// Main thread only: filled by TCP.ScheduleProcedure, run by the event handler.
struct ScheduledProcedure {
  int32_t dueTime;              // calendar seconds; 0 = entry free
  HostChar procedureName[128];  // at most 63 used
};

// Main thread only: filled by TCP.SetServerHandlers, used by the dispatch.
struct ServerHandler {
  int16_t patternRef, callRef, connIdRef, dataInRef;
  char pattern[66];             // at most 63 used
  HostChar procedureName[128];  // at most 63 used
};

struct ListFormatColumn {
  int16_t columnRef;
  uint8_t delimiter;
  uint8_t zero;
  int16_t width;
};

struct Session;
struct SharedState;

struct Connection {
  // Written by main (open, close, under closeLock) and by the accept thread
  // (a new connection); read by every thread that works on the connection.
  // The platform never reuses a handle, so a stale read names no other
  // socket.
  std::atomic<plat::SocketHandle> socket;  // -1 when none
  char tag;                                // 'B'; constant
  // 1 while a receive thread owns the record: set by the accept thread
  // before it makes the record Active (and so before the thread starts),
  // cleared by the thread as it hands the record on or closes it. TCP.Status
  // leaves such a record's state alone; the commands on main touch neither
  // its socket nor its TLS object.
  Flag receiving;
  Session* session;  // constant for the life of the array
  // Who owns the record now (ConnectionState); changed by the accept,
  // receive and send threads and by main, only through the operations of
  // frame/record_life.h, which check each change against its table.
  std::atomic<int32_t> state;
  // The connection lock (frame/connection_lock.h): its holder owns the
  // send state (`send`) and changes the read-ahead. A send command takes it on main and hands it to the
  // send thread it starts, which releases it when it ends; the read
  // commands, PeekConnection and CloseConnection on main take it for their
  // run, so none of them works on a record a send thread still uses. The
  // listener takes no Closed record whose lock is held, so a holder that
  // found the record its connection's keeps it so until it lets go.
  ConnectionLock lock;
  // The id of the connection the record holds (ConnectionId), 0 before the
  // first: a fresh one for every connection taken into the record (the
  // accept thread, TCP.OpenClient, the UDP thread for each datagram),
  // stored before the record leaves Closed. An id resolves only while the
  // record still holds its connection (this id, and not Closed), so an id
  // kept by host code past the end of its connection names nothing, and a
  // command that waited for the lock checks again after taking it.
  std::atomic<uint32_t> id;
  // 1 while the request the event handler handed to a handler procedure
  // has not been answered: set by the dispatch (main) as it raises
  // dispatchCount, cleared by whichever way out of the request comes first
  // (EndDispatch), so the count falls once per dispatched request.
  Flag dispatchOpen;
  // The remote side: written by the accept thread before it marks the
  // record Active and starts the receive thread; read after that.
  plat::SocketAddress peer;
  int32_t peerLength;
  uint32_t peerAddress;
  uint16_t peerPort;
  int32_t number;  // 1-based place in the session's array; constant
  // The record's parts (frame/records/): the send state, owned by whoever
  // holds `lock`; the copy progress a send command shares with its send
  // thread; the read commands' read-ahead; the request the receive thread
  // collects; the TLS object.
  SendState send SOCK_GUARDED_BY(lock);
  SendCopy sendCopy;
  ReadAhead readAhead;
  ReceiveState receive;
  ConnectionTls tls;
  // Set by the thread that opens the connection (main for a client, the
  // accept thread for an accepted one) before the id goes out or the
  // receive thread starts; null while the record is closed.
  const Transport* transport;
  // The connection's last error, written by any thread that fails on it and
  // read by main (TCP.Status).
  plat::CriticalSection errorLock;
  char errorText[256] SOCK_GUARDED_BY(errorLock);
  int32_t errorCode SOCK_GUARDED_BY(errorLock);
  SharedState* sharedState;  // constant for the life of the array
};

// What a finished send thread used, detached from its record and queued for
// main's "MEMORY CLEANUP", so the clean-up frees exactly these and never a
// buffer that a later send put in the record. Fixed memory of the
// platform's one allocator, freed by either library.
struct SentBuffers {
  char* sendText;
  plat::BlockHandle sendBlock;
  // The next hand-over in the shared block's queue (sentLock), or in a
  // batch taken from it (its taker's).
  SentBuffers* next;
};
// Frees `buffers` and every hand-over chained behind it.
inline void FreeSentBuffers(SentBuffers* buffers) {
  while (buffers) {
    SentBuffers* next = buffers->next;
    plat::FreeFixed(buffers->sendText);
    plat::FreeBlock(buffers->sendBlock);
    plat::FreeFixed(buffers);
    buffers = next;
  }
}

struct Session {
  // Written by main under closeLock (open, close); read by the listener
  // thread, which ends when it fails.
  std::atomic<plat::SocketHandle> socket;
  char tag;         // 'A'; constant
  char delimAlias;  // main only
  // Main only.
  int32_t inUse;
  int32_t decodeArgs;
  int32_t handlersBlocked;
  // Set by main, read by the listener, receive and send threads.
  Flag isListening, autoRead, autoClose, keepLinefeeds, keepLFFirstLine, dontConvert, dontConvertFL;
  // Cleared by the dispatch on main, set again by the send thread that
  // answers.
  Flag readyForDispatch;
  // Receive and send threads of the session that are running: raised by
  // StartDataThread before the thread starts, lowered by the thread as its
  // very last step, so a close that sees 0 frees nothing a thread uses.
  Counter threadCount;
  // Set by a data thread just before it lowers threadCount and by the
  // listener thread as it clears listenerRunning: what the waits for them
  // sleep on (frame/record_life.h). Set before the last store, whose
  // memory may be gone after it; the waiter looks again.
  plat::AutoResetEvent lifeWake;
  // Settings: set by main, read by the session's threads.
  std::atomic<int32_t> chunkSize;
  std::atomic<int32_t> openTimeout, readTimeout, writeTimeout;
  std::atomic<int32_t> sendTime;
  // Main only.
  int16_t argsListRef, argsNameColumnRef, argsValueColumnRef;
  int16_t errorFieldRef, errorTextFieldRef;
  int16_t handlerCount;
  ServerHandler serverHandlers[kHandlerCount];
  struct {
    int16_t dataListRef;
    int16_t columnCount;
    ListFormatColumn columns[kListFormatColumns];
  } listFormat;
  // The connection array: replaced by main under closeLock, read by the
  // listener thread; an array is freed only after every thread that used it
  // has ended.
  std::atomic<int32_t> connectionCount;
  std::atomic<Connection*> connections;
  // Records in `connections`, whatever connectionCount says (a client's one
  // record leaves connectionCount at 0): what the ids and the closes cover.
  // Written with `connections`.
  std::atomic<int32_t> connectionRecords;
  // 1 from just before the session's listener thread starts until its last
  // touch of the session: set by main (StartListenerThread), cleared by the
  // listener thread as its very last step, after networkThreadCount (the
  // block is freed only once the command library has joined its threads). Main waits for 0 before it frees or replaces
  // the session's connection array, so the listener never works on freed records.
  Flag listenerRunning;
  // Wakes the session's listener thread while it waits for a free record
  // (TCP) or for its one record to come back (UDP). Set by every thread
  // that turns a record of the session Closed (the receive and send
  // threads, the send commands and the dispatch on main, CloseConnection),
  // and by the close and the detach, which want the listener to look at
  // its stop conditions; waited on by the session's listener thread only.
  // A hint, not a hand-over: the listener reads the records' states (atomic)
  // itself once awake, and its wait is bounded, so a path that changes a
  // record without a Set costs at most that bound. Set takes no lock and may
  // be called under any lock of the order above.
  plat::AutoResetEvent listenerWake;
  // The record whose request a handler procedure is serving now, null
  // between requests: written by main around the procedure's call (saved
  // and put back, should a procedure's command serve another request
  // meanwhile), read by the accept thread, which does not take that record
  // into a new client though its answer has made it Closed. So every
  // command the procedure makes with its connection id reaches its own
  // client or none, never the next one. Compared, never dereferenced.
  std::atomic<Connection*> servedRecord;
  // Written by TCP.OpenServer before the listener thread starts; read-only
  // while it runs.
  uint32_t allowedPeer;
  int32_t allowedPeerPort;
  uint16_t localPort;
  // Requests handed to handlers and not yet answered, connections busy
  // now and the highest count seen: changed by the receive and send threads
  // and the dispatch, read by TCP.Status. dispatchCount is lowered by
  // compare-and-swap and never below 0 (a client session's sends answer no
  // dispatched request); every way out of a dispatched request lowers it
  // once, sets readyForDispatch and then posts "DATA IS WAITING".
  Counter dispatchCount, busyCount, busyPeak;
  // Set by main before the server opens.
  Flag dataIsBinary, isNetService, isUdpServer;
  HostChar stopProcedure[128];  // main only; at most 100 used
  // The session's parts (frame/records/): its TLS context and settings, a
  // net-service server's state, a UDP server's held datagrams.
  SessionTls tls;
  NetServiceState service;
  HeldDatagrams held;
  // The serial of the next connection id of the session (see
  // NewConnectionId): counts up across the session's arrays and is never
  // reset, so an id handed out before names no later connection. Taken by
  // compare-and-swap (the accept or UDP thread, and main for a client).
  std::atomic<uint32_t> nextConnectionSerial;
};

struct SharedState {
  // Refreshed by main before every command; read by every thread.
  Flag loggingOn;
  // Set by the detach, cleared by the attach (main); read by the blocking
  // hook of the listener threads.
  Flag stopRequested;
  // Main only: which libraries are attached.
  int32_t handlerAttached, commandsAttached;
  // Listener threads running: raised by main before it starts one, lowered
  // by the thread as it leaves (only its session's listenerRunning comes
  // after). The detach and the command library's unload wait for 0.
  Counter networkThreadCount;
  // Set by a listener thread just before it lowers networkThreadCount: the
  // detach and the unload sleep on it.
  plat::AutoResetEvent networkThreadsLeft;
  int16_t lineCountRef;                   // main only
  std::atomic<int32_t> sessionScanLimit;  // written by main, read by any thread
  Session* sessions;                      // kSessionCount records in their own block; constant
  // Main only: written when WinSock starts.
  uint32_t localAddress[4];  // network byte order
  char localHostName[258];
  char version[32];
  int32_t winsockMajor, winsockMinor;  // 0.0 while WinSock is not started
  // Main only.
  int32_t scheduledCount;
  ScheduledProcedure scheduled[kScheduledCount];
  hostapi::HostCallback hostCallback;
  ListColumns listColumns;
  // Main only: network threads use buffers of their own.
  unsigned char workBuffer[kWorkBufferSize];  // int32 length, then data
  // Main only (attach and detach).
  plat::MutexHandle timerMutex;
  plat::ThreadHandle timerThread;
  // Serialises trace writes with closing and rolling over the log, in both
  // libraries and on every thread, so a line never lands in a descriptor
  // that was closed and reused.
  plat::CriticalSection logLock;
  std::FILE* logFile SOCK_GUARDED_BY(logLock);
  // Buffers handed to main and not yet released, oldest first: appended at
  // the tail by the send threads, taken whole by main's clean-up. The queue
  // is empty exactly when no "MEMORY CLEANUP" is owed: the hand-over that
  // finds it empty posts one (naming itself), every later one rides on it,
  // so at most one clean-up per batch is in the host's queue however long
  // main is busy. A message still queued when the libraries leave is never
  // delivered, so the library that frees the block frees these too; and the
  // clean-up frees only the batch it names while that batch is still
  // queued, never a stale one. A leaf lock: nothing else is taken while it
  // is held.
  plat::CriticalSection sentLock;
  SentBuffers* pendingSent SOCK_GUARDED_BY(sentLock);
  SentBuffers* pendingSentTail SOCK_GUARDED_BY(sentLock);
  // 1 from the post of a "DATA IS WAITING" until the event handler begins
  // the dispatch pass it asks for: set (exchange) by whoever posts, on any
  // thread; cleared (exchange) by main as the first step of the pass, before
  // it reads any record. One pass serves every record that is waiting when
  // it reads it, so a post while one is pending adds nothing and is not
  // made: a record stored waiting before the poster's exchange is seen by
  // the pass that clears it (the exchanges order the two), and one stored
  // after the clear finds 0 and posts anew.
  Flag dataWaitingPending;
  // Registered when the block is made; constant after.
  uint32_t msgDataIsWaiting, msgRunProcedure, msgMemoryCleanup;
  // The bound discovery libraries and the discovery commands' objects
  // (frame/records/discovery_state.h).
  DiscoveryState discovery;
};

// The library's pointer to the block: written by main on every entry call
// that finds, makes or lets go of it; read by the library's threads, which
// have all ended before the block is freed.
extern std::atomic<SharedState*> sharedState;

// The block under "SOCKWELL", found or made (the library that makes it marks
// itself attached) and stored in sharedState; null when memory runs out.
SharedState* AcquireSharedState();
// This library lets go of the block: when the other library has left too,
// the key `key` is removed and the block freed; otherwise only this
// library's attached flag is cleared. Either way sharedState is cleared, so
// nothing of this library reads the block after.
void LeaveSharedState(SharedState* state, const char* key);
// The send buffers' hand-over from a send thread to main: queues `sent` and,
// when no clean-up is owed yet, posts "MEMORY CLEANUP" with `sent` as its
// second parameter. When that post fails nothing will come for the batch, so
// it is freed here, on the caller's thread.
void HandOverSentBuffers(SharedState* state, SentBuffers* sent);
// For "MEMORY CLEANUP" on main: when the queue still begins with `first`
// (the message's batch), takes the whole queue, chained behind `first`,
// and is true; the caller frees it with FreeSentBuffers(first). False for a
// stale message, whose batch is gone, which the caller then leaves alone.
// Costs the same however long the queue is.
bool TakeSentBuffers(SharedState* state, SentBuffers* first);
// Frees every hand-over still pending. For the event handler's attach and
// detach: a "MEMORY CLEANUP" delivered while it was detached was dropped,
// and one still queued then finds nothing to free.
void ReleasePendingSentBuffers(SharedState* state);

// Asks main for a dispatch pass: posts "DATA IS WAITING" unless one is
// pending already (dataWaitingPending). Any thread; a null state posts
// nothing. Called after the store that makes a record waiting or opens a
// session's dispatch.
void PostDataWaiting(SharedState* state);
// The first step of the pass on main: from here on a new post is made.
void BeginDispatchPass(SharedState* state);
// Forgets a pending "DATA IS WAITING" that will never be delivered: the
// event handler's attach, after messages were dropped while it was away.
void ForgetPendingDataWaiting(SharedState* state);

void RecountSessions(SharedState* state);

// Ids: non-zero numbers below 2^31, so they survive a host number and
// GetParamInt reads them back. A session id names the same slot for the
// life of the library. A connection id names a record and the connection it
// held when the id went out: once that connection has ended (the record is
// Closed, holds another connection, or its array is gone) the id names
// nothing, until the session's 2^25 serials have come round.
uint32_t SessionId(const SharedState* state, const Session* session);
// The id of the connection the record holds now; 0 for none.
uint32_t ConnectionId(const SharedState* state, const Connection* connection);
// Gives a connection just taken into `record` (still Closed, or about to
// leave Closed by the caller's next store) its id, and returns it. The
// record must be in its session's current array.
uint32_t NewConnectionId(Connection& record);
// A UDP server's record 0, Closed, takes the datagram its session holds
// first (Session::held): bytes, length, sender, a new id, the trace line
// of its arrival, DataWaiting. True when one was moved. The caller holds
// the session's held.lock, and the record is in the session's current array.
bool MoveHeldDatagram(SharedState* state, Session& session, Connection& record);

// The way out of the record's dispatched request (an answer's end, a
// deferral, a refusal, a close): lowers dispatchCount and sets
// readyForDispatch once per dispatched request, whichever way comes first;
// true when this call ended it (the caller then posts "DATA IS WAITING").
// On a session that is not listening, whose sends answer no dispatched
// request, the count is only lowered towards 0 (readyForDispatch is left
// to the caller).
bool EndDispatch(Connection& connection);
struct ResolvedRecord {
  Session* session = nullptr;
  Connection* connection = nullptr;
  bool found() const { return session || connection; }
};
ResolvedRecord ResolveRecordId(SharedState* state, uint32_t id);

// The error message box, captioned "ERROR", owned by the host window.
void ShowErrorBox(const char* text);

// The host window of the latest entry call of this library: written by
// main, read by the threads that post to it.
extern std::atomic<intptr_t> hostWindow;

}  // namespace frame
