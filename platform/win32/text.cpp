#include "platform/text.h"

#include "platform/win32/internal.h"

namespace plat::win32 {

std::wstring WideFromLatin1(const char* latin1) {
  std::wstring wide;
  if (latin1 == nullptr) return wide;
  for (const char* c = latin1; *c != '\0'; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  return wide;
}

std::string Utf8FromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  std::u16string units;
  for (const wchar_t* c = text; *c != L'\0'; ++c) units += static_cast<char16_t>(*c);
  return Utf8FromUtf16(units);
}

int64_t MonotonicMilliseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<int64_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

}  // namespace plat::win32
