// The two kinds of shared word the records use.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/check.h"

namespace frame {

using Flag = std::atomic<int32_t>;  // 0/1, read by threads other than its writer
using Counter = std::atomic<int32_t>;

// Counters go up and down by atomic steps and never below 0: a decrement
// past 0 is a bookkeeping fault and stops the test that makes it.
inline int32_t IncrementCounter(Counter& counter) { return counter.fetch_add(1) + 1; }
inline int32_t DecrementCounter(Counter& counter) {
  const int32_t value = counter.fetch_sub(1) - 1;
  SOCK_CHECK(value >= 0);
  return value;
}

}  // namespace frame
