// How long a server connection's client may take: the settings that bound
// the TLS handshake, the head of a request and the waits for its body.
#pragma once

#include <cstdint>

namespace transfer {

// Read under "SOFTWARE\Sockwell", in milliseconds, 1 to kMaxDeadlineMs
// (larger values are brought down to it; 0, negative or other text gives
// the default):
// - HandshakeTimeoutMs: the whole TLS server handshake, from the first
//   byte awaited to the last (each single wait stays bounded by the first
//   bytes' 6 s as well);
// - HeadTimeoutMs: from the end of the handshake (the start of the wait for
//   the first byte) to the end of the head: the first line of a request,
//   or the empty line of a POST or PUT;
// - BodyTimeoutMs: the longest wait for the next bytes of a body once its
//   head is in. A body is bounded by the time without progress, not by a
//   total: its size and the client's line decide how long a legitimate
//   one takes, and the request cap bounds what a slow one can hold.
inline constexpr const char* kHandshakeTimeoutValue = "HandshakeTimeoutMs";
inline constexpr const char* kHeadTimeoutValue = "HeadTimeoutMs";
inline constexpr const char* kBodyTimeoutValue = "BodyTimeoutMs";
inline constexpr uint32_t kDefaultHandshakeTimeoutMs = 10000;
inline constexpr uint32_t kDefaultHeadTimeoutMs = 60000;
inline constexpr uint32_t kDefaultBodyTimeoutMs = 60000;
inline constexpr uint32_t kMaxDeadlineMs = 3600000;

struct ConnectionDeadlines {
  uint32_t handshakeMs = kDefaultHandshakeTimeoutMs;
  uint32_t headMs = kDefaultHeadTimeoutMs;
  uint32_t bodyMs = kDefaultBodyTimeoutMs;
};

// The three settings in one reading of the store.
ConnectionDeadlines ReadConnectionDeadlines();

// Milliseconds left of `budgetMs` that began at tick `started` (the
// platform's TickCount), 0 once it has run out; right across the tick
// count's wrap.
uint32_t MillisecondsLeft(uint32_t started, uint32_t budgetMs, uint32_t now);

}  // namespace transfer
