// A look into a server session's records and counters, and stand-ins for
// the server-settings commands this build does not have yet (a handler row
// and the server modes). Compiled once per build, as the record view.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace serverview {

struct Modes {
  bool autoRead = true, autoClose = false, dontConvert = false, keepLinefeeds = false, dontConvertFL = false,
       keepLFFirstLine = false;
  char delimAlias = '&';
  // Blocked handlers leave requests DataWaiting for the test to look at.
  bool blocked = true;
  // Handler rows: pattern and procedure name; none gives one empty row.
  std::vector<std::pair<std::string, std::string>> rows;
};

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

#define SERVER_VIEW_FUNCTIONS                                      \
  void StandInHandlers(void* state, int slot, const Modes& modes); \
  Record RecordAt(void* state, int slot, int index);               \
  Counters CountersOf(void* state, int slot);                      \
  /* Gives the record back as an answer that closes would. */      \
  void CloseRecord(void* state, int slot, int index);

namespace eightbit {
SERVER_VIEW_FUNCTIONS
}
namespace unicode {
SERVER_VIEW_FUNCTIONS
}
#undef SERVER_VIEW_FUNCTIONS

// The view of the build a test runs.
inline void StandInHandlers(bool isUnicode, void* state, int slot, const Modes& modes) {
  isUnicode ? unicode::StandInHandlers(state, slot, modes) : eightbit::StandInHandlers(state, slot, modes);
}
inline Record RecordAt(bool isUnicode, void* state, int slot, int index) {
  return isUnicode ? unicode::RecordAt(state, slot, index) : eightbit::RecordAt(state, slot, index);
}
inline Counters CountersOf(bool isUnicode, void* state, int slot) {
  return isUnicode ? unicode::CountersOf(state, slot) : eightbit::CountersOf(state, slot);
}
inline void CloseRecord(bool isUnicode, void* state, int slot, int index) {
  isUnicode ? unicode::CloseRecord(state, slot, index) : eightbit::CloseRecord(state, slot, index);
}

}  // namespace serverview
