// Assertions that stay live in the test and sanitizer builds. NDEBUG (set by
// RelWithDebInfo) does not turn them off; only SOCKWELL_NO_CHECKS does, for a
// release build that wants them gone. A failed check prints the condition
// and where it is, then aborts, so a broken invariant stops the test that
// broke it instead of corrupting what comes after.
#pragma once

#include "platform/export.h"

namespace plat {
[[noreturn]] PLATFORM_API void CheckFailed(const char* condition, const char* file, int line);
}  // namespace plat

#if defined(SOCKWELL_NO_CHECKS)
#define SOCK_CHECK(condition) ((void)0)
#else
#define SOCK_CHECK(condition) ((condition) ? (void)0 : ::plat::CheckFailed(#condition, __FILE__, __LINE__))
#endif
