// The block both libraries share in the host's process, and the records in
// it. Whichever library first needs it creates it and stores it in the
// host's named-pointer store under "SOCKWELL"; the one that leaves last
// frees it.
//
// Threads: the host's main thread creates, attaches and releases the block.
// Network threads change only the counters (atomic increments), connection
// states and flags (atomic stores); every field that more than one thread
// touches is an atomic. Texts kept only to hand back to the host are in host
// characters; all other text is bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/host_values.h"
#include "platform/blocks.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace frame {

using Flag = std::atomic<int32_t>;  // 0/1
using Counter = std::atomic<int32_t>;

inline constexpr int kSessionCount = 32;
inline constexpr int kScheduledCount = 24;
inline constexpr int kHandlerCount = 50;
inline constexpr int kListFormatColumns = 60;
inline constexpr int kWorkBufferSize = 32010;
inline constexpr int kDiscoveryEntryPoints = 95;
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

struct ScheduledProcedure {
  int32_t dueTime;             // calendar seconds; 0 = entry free
  HostChar procedureName[128]; // at most 63 used
};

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
  std::atomic<plat::SocketHandle> socket;  // -1 when none
  char tag;                                // 'B'
  Flag isPostOrPut, isGet, headerEnded;
  Session* session;
  std::atomic<int32_t> state;  // ConnectionState
  std::atomic<int32_t> lock;   // spin-lock word of the send path
  plat::SocketAddress peer;
  int32_t peerLength;
  int32_t sendLength;
  int32_t number;  // 1-based place in the session's array
  char* sendText;
  plat::BlockHandle sendBlock;
  int32_t contentLength;
  int32_t recvCapacity;
  int32_t recvLength;
  int32_t bodyShrink;
  plat::BlockHandle recvBuffer;  // {int32 length; bytes}
  char prefix[1024];
  char filePath[255];
  std::FILE* file;
  Flag secure;
  void* tlsContext;
  void* tlsObject;
  char errorText[256];
  int32_t errorCode;
  SharedState* sharedState;
  uint32_t peerAddress;
  uint16_t peerPort;
};

struct Session {
  std::atomic<plat::SocketHandle> socket;
  char tag;  // 'A'
  char delimAlias;
  Flag inUse, isListening, autoRead, autoClose, readyForDispatch, keepLinefeeds, keepLFFirstLine, dontConvert,
      dontConvertFL, decodeArgs, handlersBlocked;
  Counter threadCount;
  int32_t chunkSize;
  int32_t openTimeout, readTimeout, writeTimeout;
  int32_t sendTime;
  int16_t argsListRef, argsNameColumnRef, argsValueColumnRef;
  int16_t errorFieldRef, errorTextFieldRef;
  int16_t handlerCount;
  ServerHandler serverHandlers[kHandlerCount];
  struct {
    int16_t dataListRef;
    int16_t columnCount;
    ListFormatColumn columns[kListFormatColumns];
  } listFormat;
  std::atomic<int32_t> connectionCount;
  std::atomic<Connection*> connections;
  uint32_t allowedPeer;
  int32_t allowedPeerPort;
  uint16_t localPort;
  Counter dispatchCount, busyCount, busyPeak;
  Flag tlsEnabled, tlsReady, certificateLoaded, keyLoaded;
  Flag dataIsBinary, isNetService, isUdpServer;
  void* tlsContext;
  HostChar stopProcedure[128];  // at most 100 used
  Flag serviceRegistered, serviceRegistrationFailed;
  uint16_t servicePort;
  void *netService, *acceptSource, *listenAddress, *acceptSocket, *serviceRunLoop;
  char domain[256], serviceType[256], serviceName[256];
  uint32_t connectionBase;  // serial of connections[0]; see ConnectionId
};

struct SharedState {
  Flag loggingOn, stopRequested, handlerAttached, commandsAttached, discoveryUnavailable, browseDone, runLoopActive;
  Counter networkThreadCount;
  int16_t lineCountRef;
  std::atomic<int32_t> sessionScanLimit;
  Session* sessions;  // kSessionCount records in their own block
  uint32_t localAddress[4];  // network byte order
  char localHostName[258];
  char version[32];
  int32_t winsockMajor, winsockMinor;
  int32_t scheduledCount;
  ScheduledProcedure scheduled[kScheduledCount];
  hostapi::HostCallback hostCallback;
  ListColumns listColumns;
  char supportPath[260];
  void* knownServices;
  void* runLoopMode;
  int32_t readStreamEvents, writeStreamEvents;
  char* responseBuffer;
  int32_t responseCapacity, responseLength;
  void *discoveryTimeZone, *discoveryDateFormatter;
  int32_t browseRowCount;
  unsigned char workBuffer[kWorkBufferSize];  // int32 length, then data
  plat::MutexHandle timerMutex;
  plat::ThreadHandle timerThread;
  std::atomic<std::FILE*> logFile;
  // Serialises trace writes with closing and rolling over the log, in both
  // libraries, so a line never lands in a descriptor closed and reused.
  plat::CriticalSection logLock;
  uint32_t msgDataIsWaiting, msgRunProcedure, msgMemoryCleanup;
  void* coreFoundationModule;
  void* cfNetworkModule;
  void* discoveryEntryPoints[kDiscoveryEntryPoints];

  // Serial numbers of connection ids: every connection array takes a fresh
  // range, so the id of a freed or replaced array never resolves again.
  std::atomic<uint32_t> connectionSerial;
};

// The library's pointer to the block, refreshed on every entry call; read
// by the library's network threads.
extern std::atomic<SharedState*> sharedState;

// Finds the block under "SOCKWELL" or creates it (the creating library
// marks itself attached); null when memory runs out.
SharedState* AcquireSharedState();
// Frees the block and its session table; the caller has removed the key.
void FreeSharedState(SharedState* state);
// 0, or 4 after showing why WinSock could not be started.
int32_t StartWinSock(SharedState* state);
void RecountSessions(SharedState* state);

// Ids: non-zero numbers below 2^31 that name one record each, so they
// survive a host number and GetParamInt reads them back. A session id names
// the same slot for the life of the library; a connection id carries the
// serial range of its array, so the id of a freed or replaced array does not
// resolve again.
uint32_t SessionId(const SharedState* state, const Session* session);
uint32_t ConnectionId(const SharedState* state, const Connection* connection);
// Gives a session's newly installed connection array its range of ids.
void AssignConnectionIds(SharedState* state, Session* session);
struct ResolvedRecord {
  Session* session = nullptr;
  Connection* connection = nullptr;
  bool found() const { return session || connection; }
};
ResolvedRecord ResolveRecordId(SharedState* state, uint32_t id);

// The error message box, captioned "ERROR", owned by the host window.
void ShowErrorBox(const char* text);

// The host window of the latest entry call of this library.
extern std::atomic<intptr_t> hostWindow;

}  // namespace frame
