// Host text and host names as they lie in a library's memory: 8-bit
// characters or 32-bit code points, read and written unit by unit with
// memcpy (the records give no alignment).
#include <string>

#include "host/host_internal.h"

namespace host {

namespace {

// A text a library hands over without its NUL would run on forever; no
// value the libraries pass comes near this.
constexpr size_t kLongestHostText = size_t{1} << 24;

char32_t LoadUnit(const void* base, size_t index, Build build) {
  if (build == Build::Unicode) return LoadAt<uint32_t>(base, index * 4);
  return LoadAt<uint8_t>(base, index);
}

void StoreUnit(void* base, size_t index, Build build, char32_t c) {
  if (build == Build::Unicode) {
    StoreAt<uint32_t>(base, index * 4, static_cast<uint32_t>(c));
  } else {
    StoreAt<uint8_t>(base, index, static_cast<uint8_t>(c & 0xFF));  // the 8-bit build keeps the low byte
  }
}

}  // namespace

std::u32string ReadHostText(const void* text, Build build) {
  std::u32string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < kLongestHostText; ++i) {
    char32_t c = LoadUnit(text, i, build);
    if (c == 0) break;
    out += c;
  }
  return out;
}

void WriteHostText(void* buffer, Build build, const std::u32string& text, size_t max) {
  if (buffer == nullptr) return;
  const size_t count = text.size() < max ? text.size() : max;
  for (size_t i = 0; i < count; ++i) StoreUnit(buffer, i, build, text[i]);
  StoreUnit(buffer, count, build, 0);
}

std::u32string ReadHostName(const void* name, Build build) {
  std::u32string out;
  ReadHostNameInto(name, build, out);
  return out;
}

void ReadHostNameInto(const void* name, Build build, std::u32string& out) {
  out.clear();
  if (name == nullptr) return;
  size_t length = LoadUnit(name, 0, build);
  if (length > hostapi::kNameUnits - 1) length = hostapi::kNameUnits - 1;
  out.resize(length);
  for (size_t i = 1; i <= length; ++i) out[i - 1] = LoadUnit(name, i, build);
}

void WriteHostName(void* name, Build build, const std::u32string& text) {
  const size_t length = text.size() < hostapi::kNameUnits - 1 ? text.size() : hostapi::kNameUnits - 1;
  StoreUnit(name, 0, build, static_cast<char32_t>(length));
  for (size_t i = 0; i < length; ++i) StoreUnit(name, i + 1, build, text[i]);
  // A NUL after the characters when there is room, for readers that take
  // the name as text.
  if (length + 1 < hostapi::kNameUnits) StoreUnit(name, length + 1, build, 0);
}

}  // namespace host
