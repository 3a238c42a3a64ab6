#include "transfer/deadlines.h"

#include <cstdlib>
#include <string>

#include "platform/settings.h"

namespace transfer {

namespace {

uint32_t MillisecondsOf(const plat::SettingLookup& lookup, uint32_t fallback) {
  const std::string& value = lookup.value;
  if (!lookup.found || value.empty() || value.size() > 12) return fallback;
  for (char c : value)
    if (c < '0' || c > '9') return fallback;
  const unsigned long long milliseconds = std::strtoull(value.c_str(), nullptr, 10);
  if (milliseconds == 0) return fallback;
  return milliseconds > kMaxDeadlineMs ? kMaxDeadlineMs : static_cast<uint32_t>(milliseconds);
}

}  // namespace

ConnectionDeadlines ReadConnectionDeadlines() {
  plat::SettingLookup lookups[] = {
      {"SOFTWARE\\Sockwell", kHandshakeTimeoutValue},
      {"SOFTWARE\\Sockwell", kHeadTimeoutValue},
      {"SOFTWARE\\Sockwell", kBodyTimeoutValue},
  };
  plat::ReadSettings(lookups, 3);
  ConnectionDeadlines deadlines;
  deadlines.handshakeMs = MillisecondsOf(lookups[0], kDefaultHandshakeTimeoutMs);
  deadlines.headMs = MillisecondsOf(lookups[1], kDefaultHeadTimeoutMs);
  deadlines.bodyMs = MillisecondsOf(lookups[2], kDefaultBodyTimeoutMs);
  return deadlines;
}

uint32_t MillisecondsLeft(uint32_t started, uint32_t budgetMs, uint32_t now) {
  const uint32_t elapsed = now - started;
  return elapsed < budgetMs ? budgetMs - elapsed : 0;
}

}  // namespace transfer
