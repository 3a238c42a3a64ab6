// Text conversions between library text (bytes), host text (host
// characters) and the platform's UTF-16, and the bounded string helpers.
#include <cstring>

#include "frame/host_values.h"

namespace frame {

void ToHostName(const HostChar* text, HostChar* name) {
  int copied = 0;
  bool reachedEnd = false;
  for (int unit = 1; unit < hostapi::kNameUnits; ++unit) {
    HostChar c = text ? text[unit - 1] : HostChar(0);
    name[unit] = c;
    if (c == 0) {
      reachedEnd = true;
      break;
    }
    ++copied;
  }
  // A text that fills all 255 units keeps its last character uncounted.
  name[0] = static_cast<HostChar>(reachedEnd ? copied : 254);
}

HostString WidenText(const char* text) {
  HostString wide;
  if (!text) return wide;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    wide.push_back(static_cast<HostChar>(*p));
  return wide;
}

std::string NarrowText(const HostChar* text) {
  std::string narrow;
  if (!text) return narrow;
  for (const HostChar* p = text; *p; ++p) narrow.push_back(static_cast<char>(static_cast<uint32_t>(*p) & 0xFF));
  return narrow;
}

std::u16string TextToUtf16(const char* text) {
  std::u16string wide;
  if (!text) return wide;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    wide.push_back(static_cast<char16_t>(*p));
  return wide;
}

std::u16string HostTextToUtf16(const HostChar* text) {
  std::u16string out;
  if (!text) return out;
  for (const HostChar* p = text; *p; ++p) {
    uint32_t v = static_cast<uint32_t>(*p);
    if constexpr (!kUnicodeBuild) v &= 0xFF;
    if (v < 0x10000) {
      out.push_back(static_cast<char16_t>(v));
    } else if (v <= 0x10FFFF) {
      v -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(char16_t(1));
    }
  }
  return out;
}

HostString Utf16ToHostText(const char16_t* text, size_t length) {
  HostString out;
  for (size_t i = 0; i < length && text[i]; ++i) {
    uint32_t unit = text[i];
    if constexpr (!kUnicodeBuild) {
      out.push_back(static_cast<HostChar>(unit & 0xFF));
      continue;
    }
    bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (!surrogate) {
      out.push_back(static_cast<HostChar>(unit));
      continue;
    }
    if (i + 1 >= length || text[i + 1] == 0) {
      out.push_back(HostChar(1));  // a surrogate that ends the text ends it
      break;
    }
    uint32_t next = text[i + 1];
    ++i;
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF)
      out.push_back(static_cast<HostChar>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00)));
    else
      out.push_back(HostChar(2));  // a broken pair: both units consumed
  }
  return out;
}

size_t TextLength(const char* text) { return text ? std::strlen(text) : 0; }

size_t CopyText(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return 0;
  size_t n = 0;
  if (source)
    while (n + 1 < size && source[n]) {
      destination[n] = source[n];
      ++n;
    }
  destination[n] = 0;
  return n;
}

size_t AppendText(char* destination, size_t size, const char* source) {
  if (!destination || size == 0) return 0;
  size_t used = strnlen(destination, size);
  if (used >= size) return used;
  return used + CopyText(destination + used, size - used, source);
}

}  // namespace frame
