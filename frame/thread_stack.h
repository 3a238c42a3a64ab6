// The stack size of the threads both libraries start, from the setting
// ThreadStackKB under SOFTWARE\Sockwell (kilobytes; the platform's default
// when it is absent, clamped to the platform's bounds otherwise).
#pragma once

#include <cstddef>

namespace frame {

inline constexpr const char* kThreadStackValue = "ThreadStackKB";

// Reads the setting now: a caller that starts threads often keeps the
// result (frame/library_threads.h).
size_t ReadThreadStackSetting();

}  // namespace frame
