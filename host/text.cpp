// Text conversions between UTF-8, UTF-16, UTF-32 and Latin-1 for tests and
// programs. Malformed input never throws: a bad UTF-8 sequence or a lone
// surrogate becomes U+FFFD, a code point that UTF-8 cannot carry becomes
// U+FFFD on the way out (the platform's encoder, platform/text.h).
#include <string>

#include "host/host.h"
#include "platform/text.h"

namespace host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Program text out: UTF-8 with replacement, the platform's one encoder.
std::string Utf8FromUtf32(const std::u32string& text) { return plat::Utf8FromUtf32(text); }

std::u32string Utf32FromUtf8(const std::string& text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t taken = 1;
    bool valid = true;
    for (; taken <= extra; ++taken) {
      if (i + taken >= text.size() || (static_cast<unsigned char>(text[i + taken]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
    }
    if (valid && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    out += valid ? c : kReplacement;
    i += valid ? extra + 1 : taken;
  }
  return out;
}

std::u32string Utf32FromLatin1(const std::string& bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (char b : bytes) out += static_cast<char32_t>(static_cast<unsigned char>(b));
  return out;
}

std::string Latin1FromUtf32(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out += static_cast<char>(c & 0xFF);
  return out;
}

std::string Utf8FromUtf16(const std::u16string& text) { return plat::Utf8FromUtf16(text); }

std::string MessageBoxRecord::Utf8Text() const { return Utf8FromUtf16(text); }
std::string MessageBoxRecord::Utf8Caption() const { return Utf8FromUtf16(caption); }

}  // namespace host
