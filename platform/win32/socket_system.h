// The system headers that give the socket layer's portable part
// (platform/common/) the system's numbers for option levels and names and
// the resolver calls.
#pragma once

#include "platform/win32/internal.h"

namespace plat::common {
// What the system's socket calls take.
using SystemSocketValue = SOCKET;
// getsockname fails for a socket that is not bound yet.
inline constexpr bool kUnboundHasNoName = true;
}  // namespace plat::common
