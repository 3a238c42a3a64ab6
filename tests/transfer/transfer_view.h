// A look into the shared block for what the data-transfer commands store
// and no command reports: a session's settings, its counters, and its first
// connection's send fields. Compiled once per build (the records differ in
// host characters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transferview {

struct Handler {
  std::string pattern, procedure;  // procedure narrowed to bytes
  int16_t patternRef = 0, callRef = 0, connIdRef = 0, dataInRef = 0;
};
struct FormatColumn {
  int16_t columnRef = 0;
  int delimiter = 0;
  int16_t width = 0;
};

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

namespace eightbit {
Settings View(void* state, int slot);
void SetCounters(void* state, int slot, int32_t dispatchCount, int32_t readyForDispatch);
void SetState(void* state, int slot, int32_t connectionState);
void SetListening(void* state, int slot, bool listening);
void SetNetService(void* state, int slot, bool netService);
int32_t LibraryThreads(void* state);
}  // namespace eightbit
namespace unicode {
Settings View(void* state, int slot);
void SetCounters(void* state, int slot, int32_t dispatchCount, int32_t readyForDispatch);
void SetState(void* state, int slot, int32_t connectionState);
void SetListening(void* state, int slot, bool listening);
void SetNetService(void* state, int slot, bool netService);
int32_t LibraryThreads(void* state);
}  // namespace unicode

inline Settings View(bool u, void* state, int slot) {
  return u ? unicode::View(state, slot) : eightbit::View(state, slot);
}
// The session's dispatch counters; on a listening session a count above 0
// marks the first connection's request dispatched, as the dispatch would.
inline void SetCounters(bool u, void* state, int slot, int32_t dispatchCount, int32_t ready) {
  u ? unicode::SetCounters(state, slot, dispatchCount, ready)
    : eightbit::SetCounters(state, slot, dispatchCount, ready);
}
// The first connection's state, as a receive thread or the dispatch would set it.
inline void SetState(bool u, void* state, int slot, int32_t s) {
  u ? unicode::SetState(state, slot, s) : eightbit::SetState(state, slot, s);
}
inline void SetListening(bool u, void* state, int slot, bool listening) {
  u ? unicode::SetListening(state, slot, listening) : eightbit::SetListening(state, slot, listening);
}
inline void SetNetService(bool u, void* state, int slot, bool netService) {
  u ? unicode::SetNetService(state, slot, netService) : eightbit::SetNetService(state, slot, netService);
}
// Data threads running in all sessions.
inline int32_t LibraryThreads(bool u, void* state) {
  return u ? unicode::LibraryThreads(state) : eightbit::LibraryThreads(state);
}

}  // namespace transferview
