#include <ctime>

#include "platform/posix/internal.h"
#include "platform/text.h"

namespace plat {

namespace posix {

std::string Latin1ToUtf8(const char* latin1) { return latin1 == nullptr ? std::string() : Utf8FromLatin1(latin1); }

std::string Utf16ToUtf8(const std::u16string& text) { return Utf8FromUtf16(text); }

int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace posix

}  // namespace plat
