// A look into the shared block's records, for what no command reports (a
// connection's last error, the TLS flags, the time-outs). The records of
// the two builds differ in layout (host characters), so the view is
// compiled once per build.
#pragma once

#include <cstdint>
#include <string>

namespace recordview {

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

// Slot of a session id (ids count up from 0x0C000001).
inline int SlotOf(double sessionId) { return static_cast<int>(static_cast<uint32_t>(sessionId) - 0x0C000001u); }

namespace eightbit {
SessionView View(void* state, int slot);
void Dirty(void* state, int slot);
void MarkListening(void* state, int slot, bool listening);
}  // namespace eightbit
namespace unicode {
SessionView View(void* state, int slot);
void Dirty(void* state, int slot);
void MarkListening(void* state, int slot, bool listening);
}  // namespace unicode

inline SessionView View(bool isUnicode, void* state, int slot) {
  return isUnicode ? unicode::View(state, slot) : eightbit::View(state, slot);
}
// Leaves the slot's dispatch state as a session that was never answered
// would: dispatchCount 3, readyForDispatch 0, handlersBlocked 1.
inline void Dirty(bool isUnicode, void* state, int slot) {
  isUnicode ? unicode::Dirty(state, slot) : eightbit::Dirty(state, slot);
}
// Sets the slot's isListening without TCP.OpenServer: a listening session's
// checks without a listener thread or a socket bound.
inline void MarkListening(bool isUnicode, void* state, int slot, bool listening) {
  isUnicode ? unicode::MarkListening(state, slot, listening) : eightbit::MarkListening(state, slot, listening);
}

}  // namespace recordview
