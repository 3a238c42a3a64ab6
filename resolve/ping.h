// A series of ICMP echoes to one address, as the ping command runs it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/netinfo.h"

namespace resolve {

inline constexpr uint32_t kDefaultRepeatCount = 5;
inline constexpr uint32_t kMaxRepeatCount = 50;
inline constexpr uint32_t kDefaultWaitSeconds = 5;
inline constexpr uint32_t kMaxWaitSeconds = 60;

// The count as an unsigned 16-bit value, clamped to 1 .. 50 (-1 gives 50).
uint32_t ClampRepeatCount(int32_t value);
// Clamped to 1 .. 60; a negative value gives 60.
uint32_t ClampWaitSeconds(int32_t value);

// Results numbered as the command's return codes they become.
enum class PingResult : int32_t {
  Done = 0,         // every echo answered, at least one with success
  NoResources = 2,  // the ICMP service could not be opened
  Failed = 6,       // no echo succeeded
  CutShort = 11,    // some echoes succeeded, then one got no reply
};

struct PingOutcome {
  PingResult result = PingResult::Failed;
  // Set only when some echo succeeded: the time from before the first echo
  // to after the last, in 100-nanosecond units, at most 2^31 - 1.
  bool hasElapsed = false;
  int32_t elapsed100ns = 0;
  uint32_t counted = 0;  // calls that reported a reply
  uint32_t failed = 0;   // of those, replies whose status was not success
  bool cutShort = false;
};

// One echo: the number of replies (0 or 1) as plat::SendEcho gives it.
using EchoFunction =
    std::function<uint32_t(uint32_t destination, uint32_t timeoutMs, plat::EchoReply* reply, uint32_t* lastStatus)>;

// Runs `count` echoes through `echo`, each waiting `waitSeconds`, stopping
// at the first call that reports no reply.
PingOutcome RunPingSeries(const EchoFunction& echo, uint32_t destination, uint32_t count, uint32_t waitSeconds);
// The same through a fresh ICMP service of the platform, closed at the end.
PingOutcome RunPingSeries(uint32_t destination, uint32_t count, uint32_t waitSeconds);

}  // namespace resolve
