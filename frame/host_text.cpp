// Text conversions between library text (bytes), host text (host
// characters) and the platform's UTF-16, and the bounded string helpers.
#include "frame/host_text.h"

#include <cstring>

namespace frame {

size_t NarrowHostChars(const HostChar* text, size_t count, char* out) {
  size_t i = 0;
  for (; i < count && text[i]; ++i) out[i] = static_cast<char>(CodeOf(text[i]) & 0xFF);
  return i;
}

void WidenBytes(const uint8_t* bytes, size_t count, HostChar* out) {
  // A plain loop of independent stores: the compiler vectorises it.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<HostChar>(bytes[i]);
}

HostString WidenText(const char* text) {
  HostString wide;
  if (!text) return wide;
  wide.resize(std::strlen(text));
  WidenBytes(reinterpret_cast<const uint8_t*>(text), wide.size(), wide.data());
  return wide;
}

size_t EncodeHostCharBytes(uint32_t code, uint8_t* out) {
  if (code < 0x100) {
    out[0] = static_cast<uint8_t>(code);
    return 1;
  }
  int extra;
  uint8_t lead;
  if (code < 0x800) {
    extra = 1, lead = 0xC0;
  } else if (code < 0x10000) {
    extra = 2, lead = 0xE0;
  } else if (code < 0x200000) {
    extra = 3, lead = 0xF0;
  } else if (code < 0x4000000) {
    extra = 4, lead = 0xF8;
  } else {
    extra = 5, lead = 0xFC;
  }
  // Six payload bits a continuation byte, most significant first.
  out[0] = static_cast<uint8_t>(lead | (code >> (6 * extra)));
  for (int k = 1; k <= extra; ++k) out[k] = static_cast<uint8_t>(0x80 | ((code >> (6 * (extra - k))) & 0x3F));
  return static_cast<size_t>(extra) + 1;
}

std::u16string TextToUtf16(const char* text) {
  std::u16string wide;
  if (!text) return wide;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    wide.push_back(static_cast<char16_t>(*p));
  return wide;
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

}  // namespace frame
