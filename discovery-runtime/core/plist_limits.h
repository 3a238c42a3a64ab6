// Bounds on property-list text read from outside.
#pragma once

#include <cstddef>

namespace cfrt {

inline constexpr size_t kMaxPlistBytes = 16u << 20;
inline constexpr size_t kMaxPlistDepth = 64;

}  // namespace cfrt
