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
//   2. a connection's lock word `lock` (transfer/connection_io.h): held
//      from a send command to the end of its send thread, and by the read
//      commands, PeekConnection and CloseConnection for their run; taken
//      inside closeLock by the array's release
//   3. a connection's TLS object lock (tls/engine.h: held only around
//      non-blocking OpenSSL calls, never across a wait for the socket, so a
//      waiting read never holds up a send on the same connection)
//   4. a connection's errorLock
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
#include "frame/return_codes.h"
#include "platform/blocks.h"
#include "platform/check.h"
#include "platform/modules.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace frame {

using Flag = std::atomic<int32_t>;  // 0/1, read by threads other than its writer
using Counter = std::atomic<int32_t>;

inline constexpr int kSessionCount = 32;
inline constexpr int kScheduledCount = 24;
inline constexpr int kHandlerCount = 50;
inline constexpr int kListFormatColumns = 60;
inline constexpr int kWorkBufferSize = 32010;
// The size a record's receive buffer (`recvBuffer`) is made with; a larger
// request grows it, and the dispatch of a served request gives it back
// this size.
inline constexpr int32_t kRecvBufferSize = 32760;
inline constexpr int kDiscoveryEntryPoints = 95;
inline constexpr const char* kSharedKey = "SOCKWELL";
inline constexpr const char* kVersion = "3.0.10";

// Counters go up and down by atomic steps and never below 0: a decrement
// past 0 is a bookkeeping fault and stops the test that makes it.
inline int32_t IncrementCounter(Counter& counter) { return counter.fetch_add(1) + 1; }
inline int32_t DecrementCounter(Counter& counter) {
  const int32_t value = counter.fetch_sub(1) - 1;
  SOCK_CHECK(value >= 0);
  return value;
}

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
// A connection's transport, plain or TLS: the read, peek, write and close
// operations, chosen once when the connection opens. Defined by the
// data-transfer code; the frame only carries the pointer.
struct Transport;

struct Connection {
  // Written by main (open, close, under closeLock) and by the accept thread
  // (a new connection); read by every thread that works on the connection.
  // The platform never reuses a handle, so a stale read names no other
  // socket.
  std::atomic<plat::SocketHandle> socket;  // -1 when none
  char tag;                                // 'B'; constant
  // Request analysis: written by the receive thread, read by the dispatch
  // after DataWaiting.
  Flag isPostOrPut, isGet, headerEnded;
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
  // send fields below. A send command takes it on main and hands it to the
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
  // The send fields: owned by whoever holds `lock` (the send command, then
  // its send thread; the thread is started after they are written, which
  // publishes them); the thread detaches the buffers it used and hands them
  // to main with "MEMORY CLEANUP" (SentBuffers), and main frees exactly
  // those.
  int32_t sendLength SOCK_GUARDED_BY(lock);
  // Bytes of sendBlock's data the send command has copied so far: a large
  // value is copied in pieces while its thread already sends what is there
  // (the command's stores are released, the thread acquires them). The
  // thread hands the block over only once this reaches sendLength.
  std::atomic<int32_t> sendCopied;
  // Set by the send command after each store of sendCopied; its send
  // thread sleeps on it while it has sent all that is copied.
  plat::AutoResetEvent sendProgress;
  // Bytes of the answer the command sent itself, without waiting, before
  // it handed the rest to a send thread (written before the thread starts).
  int32_t sendStart SOCK_GUARDED_BY(lock);
  char* sendText SOCK_GUARDED_BY(lock);
  plat::BlockHandle sendBlock SOCK_GUARDED_BY(lock);
  char prefix[1024] SOCK_GUARDED_BY(lock);
  char filePath[255] SOCK_GUARDED_BY(lock);
  std::FILE* file SOCK_GUARDED_BY(lock);
  // The file thread's own chunk buffer (made by TCP.SendFileData, freed by
  // the thread), so the receive buffer stays the receive side's.
  uint8_t* fileChunk SOCK_GUARDED_BY(lock);
  int32_t fileChunkSize SOCK_GUARDED_BY(lock);
  // Bytes of fileChunk read from the file for an answer the command began
  // (the sent part ends at sendStart), for the thread that sends the rest.
  int32_t fileChunkFill SOCK_GUARDED_BY(lock);
  // The receive time-out last set on the socket by a read command (main
  // only), so a loop of reads sets it once.
  int32_t appliedReadTimeoutMs;
  // Bytes the read commands took from the connection ahead of host code,
  // so a line or a list cell costs no socket call of its own: every read
  // of the connection's bytes (the read commands, PeekConnection,
  // TCP.Status) takes them from here first, so host code sees each byte
  // once and in order. Changed only under `lock`, by the read commands on
  // main and by CloseConnection (main, or a listener thread under
  // closeLock); TCP.Status reads them on main under closeLock. The bytes
  // belong to socket `readAheadSocket` only: a record closed, reused or
  // accepted anew has another socket (handles are never reused), and they
  // are dropped unread. `readAhead` (fixed memory, made by the first read
  // that needs it) is freed by CloseConnection.
  uint8_t* readAhead;
  int32_t readAheadStart, readAheadEnd;
  plat::SocketHandle readAheadSocket;
  // The receive fields: owned by the receive thread until it stores
  // DataWaiting, then by main (the dispatch, the read commands).
  int32_t contentLength;
  int32_t recvCapacity;
  int32_t recvLength;
  int32_t bodyShrink;
  plat::BlockHandle recvBuffer;  // {int32 length; bytes}
  // TLS: set by the thread that makes the TLS object (before it uses it);
  // every call on the object is made under the object's own lock.
  Flag secure;
  TlsContext* tlsContext;  // the session's, not owned
  TlsChannel* tlsObject;   // owned; freed by whoever closes the record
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
  // A UDP server's next datagrams, taken in by its listener thread while the
  // one record is still being served, oldest first: `heldCount` of them
  // from `heldFirst` on in the ring `heldDatagrams` (each {int32 length;
  // bytes} of kRecvBufferSize bytes, made and freed by the listener
  // thread), with their senders in `heldPeers`. Whoever finds the record
  // Closed and a datagram held moves the oldest into the record
  // (MoveHeldDatagram): the listener, or main as it gives the record back
  // after the procedure, which then serves it in the same pass. All of it,
  // and the record's Closed to DataWaiting, under `heldLock` (after
  // closeLock, before the trace log's lock).
  static constexpr int32_t kHeldDatagrams = 8;
  plat::SpinLock heldLock;
  plat::BlockHandle heldDatagrams[kHeldDatagrams];
  plat::SocketAddress heldPeers[kHeldDatagrams];
  int32_t heldFirst;
  std::atomic<int32_t> heldCount;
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
  // TLS state: set by main, read by the receive threads.
  Flag tlsEnabled, tlsReady, certificateLoaded, keyLoaded;
  // Set by main before the server opens.
  Flag dataIsBinary, isNetService, isUdpServer;
  TlsContext* tlsContext;       // made by main before the server opens; freed after its threads end
  HostChar stopProcedure[128];  // main only; at most 100 used
  // Net-service state: the net-service thread and main, through the
  // discovery runtime's run loop.
  Flag serviceRegistered, serviceRegistrationFailed;
  // The session's net-service thread runs while this and the block's
  // runLoopActive are set: set by main before it starts the thread,
  // cleared by main when the session closes (only this session's thread
  // then stops).
  Flag serviceActive;
  // Written by the net-service thread, read by main's browse.
  std::atomic<uint16_t> servicePort;
  void *netService, *acceptSource, *listenAddress, *acceptSocket, *serviceRunLoop;
  char domain[256], serviceType[256], serviceName[256];  // written before the thread starts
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
  // Main only (the discovery commands run on main).
  int32_t discoveryUnavailable, browseDone;
  // Cleared by main; read by the net-service threads, which run while it
  // is set.
  Flag runLoopActive;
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
  // Main only: the discovery set-up and the discovery commands.
  char supportPath[260];
  void* knownServices;
  void* runLoopMode;
  int32_t readStreamEvents, writeStreamEvents;
  char* responseBuffer;
  int32_t responseCapacity, responseLength;
  void *discoveryTimeZone, *discoveryDateFormatter;
  int32_t browseRowCount;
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
  // Main only: loaded and bound by the discovery set-up; the entry points
  // are constant once bound.
  plat::ModuleHandle coreFoundationModule;
  plat::ModuleHandle cfNetworkModule;
  void* discoveryEntryPoints[kDiscoveryEntryPoints];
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
// first (Session::heldDatagrams): bytes, length, sender, a new id, the trace line
// of its arrival, DataWaiting. True when one was moved. The caller holds
// the session's heldLock, and the record is in the session's current array.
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
