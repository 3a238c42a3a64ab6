#include "resolve/ping.h"

#include <memory>

namespace resolve {

uint32_t ClampRepeatCount(int32_t value) {
  uint32_t count = static_cast<uint16_t>(value);
  if (count < 1) return 1;
  return count > kMaxRepeatCount ? kMaxRepeatCount : count;
}

uint32_t ClampWaitSeconds(int32_t value) {
  if (value < 0) return kMaxWaitSeconds;
  if (value < 1) return 1;
  return static_cast<uint32_t>(value) > kMaxWaitSeconds ? kMaxWaitSeconds : static_cast<uint32_t>(value);
}

PingOutcome RunPingSeries(const EchoFunction& echo, uint32_t destination, uint32_t count, uint32_t waitSeconds) {
  PingOutcome outcome;
  const uint64_t start = plat::ElapsedClock100ns();
  for (uint32_t sent = 0; sent < count; ++sent) {
    plat::EchoReply reply;
    uint32_t status = plat::kIcmpSuccess;
    uint32_t replies = echo(destination, waitSeconds * 1000, &reply, &status);
    if (replies == 0) {
      outcome.cutShort = true;
      break;
    }
    ++outcome.counted;
    if (reply.status != plat::kIcmpSuccess) ++outcome.failed;
  }
  if (outcome.failed == outcome.counted) {
    outcome.result = PingResult::Failed;
    return outcome;
  }
  // A series of 50 one-minute waits outlasts 2^31 ticks; the time then stays
  // at the largest number the field can show instead of wrapping negative.
  uint64_t elapsed = plat::ElapsedClock100ns() - start;
  outcome.hasElapsed = true;
  outcome.elapsed100ns = elapsed > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(elapsed);
  outcome.result = outcome.cutShort ? PingResult::CutShort : PingResult::Done;
  return outcome;
}

PingOutcome RunPingSeries(uint32_t destination, uint32_t count, uint32_t waitSeconds) {
  std::unique_ptr<plat::IcmpService, void (*)(plat::IcmpService*)> service(plat::OpenIcmpService(),
                                                                           plat::CloseIcmpService);
  if (service == nullptr) {
    PingOutcome outcome;
    outcome.result = PingResult::NoResources;
    return outcome;
  }
  EchoFunction echo = [&service](uint32_t to, uint32_t timeoutMs, plat::EchoReply* reply, uint32_t* status) {
    return plat::SendEcho(service.get(), to, timeoutMs, reply, status);
  };
  return RunPingSeries(echo, destination, count, waitSeconds);
}

}  // namespace resolve
