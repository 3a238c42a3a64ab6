// A look into the shared block for what no command reports: a session's
// records, counters and settings, its first connection's error and send
// fields, the schedule; and the few writes that stand in for a state the
// tests cannot reach through commands. The records of the two builds differ
// in layout (host characters), so the body (block_view.inc) is compiled
// once per build, and a test reads through the build it runs:
// blockview::Of(unicode()).CountersOf(block, slot). `block` is the host's
// named pointer "SOCKWELL", `slot` a session's (SlotOf).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace blockview {

struct ConnectionView {
  bool exists = false;
  int32_t socket = 0;
  int32_t state = 0;
  int32_t secure = 0;
  bool hasTlsObject = false;
  std::string errorText;
  int32_t errorCode = 0;
};

struct SessionView {
  int32_t inUse = 0, socket = 0, isListening = 0;
  int32_t openTimeout = 0, readTimeout = 0, writeTimeout = 0;
  int32_t tlsEnabled = 0, tlsReady = 0, certificateLoaded = 0, keyLoaded = 0;
  bool hasContext = false;
  int32_t dispatchCount = 0, readyForDispatch = 0, handlersBlocked = 0;
  int32_t connectionCount = 0, records = 0;
  int32_t isNetService = 0, isUdpServer = 0;
  ConnectionView first;
};

// The server modes and handler rows StandInHandlers writes, for the tests
// that serve without the server-settings commands.
struct Modes {
  bool autoRead = true, autoClose = false, dontConvert = false, keepLinefeeds = false, dontConvertFL = false,
       keepLFFirstLine = false;
  char delimAlias = '&';
  // Blocked handlers leave requests DataWaiting for the test to look at.
  bool blocked = true;
  // Handler rows: pattern and procedure name; none gives one empty row.
  std::vector<std::pair<std::string, std::string>> rows;
};

// A server session's record.
struct Record {
  int32_t state = 0;
  int32_t socket = -1;
  int32_t receiving = 0;
  // Read only once the record is handed over (DataWaiting, Dispatched).
  std::string data;  // recvLength bytes of recvBuffer
  int32_t recvLength = 0, recvCapacity = 0, contentLength = 0;
  int32_t closedCapacity = 0;  // recvCapacity of a Closed record no thread holds
  int32_t isGet = 0, isPostOrPut = 0;
  uint32_t peerAddress = 0;  // network order
  uint16_t peerPort = 0;     // host order
  std::string errorText;
  int32_t errorCode = 0;
};

struct Counters {
  int32_t isListening = 0, listenerRunning = 0, connectionCount = 0, records = 0;
  int32_t busyCount = 0, busyPeak = 0, threadCount = 0, dispatchCount = 0;
  int32_t networkThreadCount = 0;
};

struct Handler {
  std::string pattern, procedure;  // procedure narrowed to bytes
  int16_t patternRef = 0, callRef = 0, connIdRef = 0, dataInRef = 0;
};
struct FormatColumn {
  int16_t columnRef = 0;
  int delimiter = 0;
  int16_t width = 0;
};

// What the data-transfer commands store in a session.
struct Settings {
  int32_t autoRead = 0, autoClose = 0, dontConvert = 0, keepLinefeeds = 0, dontConvertFL = 0, keepLFFirstLine = 0;
  char delimAlias = 0;
  int32_t dataIsBinary = 0;
  std::vector<Handler> handlers;  // handlerCount rows
  bool rowsBeyondAreZero = true;
  int16_t dataListRef = 0;
  std::vector<FormatColumn> columns;  // columnCount rows
  int16_t argsListRef = 0, argsNameColumnRef = 0, argsValueColumnRef = 0;
  int32_t decodeArgs = 0, sendTime = 0, chunkSize = 0;
  int32_t threadCount = 0, busyCount = 0, busyPeak = 0, dispatchCount = 0, readyForDispatch = 0;
  int32_t lock = 0, state = 0;
  bool hasSendText = false, hasSendBlock = false, hasRecvBuffer = false;
  // Of the shared block: send buffers handed over and not yet cleaned up,
  // and a "DATA IS WAITING" posted whose pass has not begun.
  int32_t queuedHandOvers = 0, dataWaitingPending = 0;
};

struct Entry {
  int32_t dueTime = 0;
  std::u32string name;  // code points of the host characters
};
struct Schedule {
  int32_t count = 0;
  std::vector<Entry> entries;  // all of the table, in table order
};

// Slot of a session id (ids count up from 0x0C000001).
inline int SlotOf(double sessionId) { return static_cast<int>(static_cast<uint32_t>(sessionId) - 0x0C000001u); }

// The reads and writes of one build's block.
struct Build {
  SessionView (*SessionOf)(void* block, int slot);
  Counters (*CountersOf)(void* block, int slot);
  // Of a record past the session's records: a Record as constructed.
  Record (*RecordAt)(void* block, int slot, int index);
  Settings (*SettingsOf)(void* block, int slot);
  Schedule (*ScheduleOf)(void* block);
  // Data threads running in all sessions.
  int32_t (*LibraryThreads)(void* block);
  // The port the thread of the net-service session announced as `name`
  // registered with; 0 while it has not.
  uint16_t (*NetServicePort)(void* block, const char* name);

  // Leaves the slot's dispatch state as a session that was never answered
  // would: dispatchCount 3, readyForDispatch 0, handlersBlocked 1.
  void (*Dirty)(void* block, int slot);
  // The session's dispatch counters; on a listening session a count above
  // 0 marks the first connection's request dispatched, as the dispatch
  // would.
  void (*SetCounters)(void* block, int slot, int32_t dispatchCount, int32_t readyForDispatch);
  // The first connection's state, as a receive thread or the dispatch
  // would set it.
  void (*SetState)(void* block, int slot, int32_t connectionState);
  // isListening without TCP.OpenServer: a listening session's checks
  // without a listener thread or a socket bound.
  void (*MarkListening)(void* block, int slot, bool listening);
  void (*SetNetService)(void* block, int slot, bool netService);
  // Handler rows and server modes without the server-settings commands.
  void (*StandInHandlers)(void* block, int slot, const Modes& modes);
  // Gives the record back as an answer that closes would.
  void (*CloseRecord)(void* block, int slot, int index);
};

namespace eightbit {
extern const Build kBuild;
}
namespace unicode {
extern const Build kBuild;
}

// The view of the build a test runs.
inline const Build& Of(bool isUnicode) { return isUnicode ? unicode::kBuild : eightbit::kBuild; }

}  // namespace blockview
