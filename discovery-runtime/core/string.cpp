// Immutable strings held as UTF-16 units, with the MacRoman, ASCII, Latin-1
// and UTF-8 encodings at the edges.
#include <cstring>
#include <optional>

#include "discovery-runtime/core/internal.h"
#include "discovery-runtime/core/macroman.h"

namespace cfrt {

namespace {

bool AllAscii(const std::u16string& units) {
  for (char16_t u : units)
    if (u > 0x7F) return false;
  return true;
}

void AppendCodePoint(std::u16string* out, uint32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

std::optional<std::u16string> DecodeUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return std::nullopt;
    }
    if (extra > 0 && i + extra >= text.size()) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    AppendCodePoint(&out, cp);
    i += extra + 1;
  }
  return out;
}

// Encodes into bytes; nullopt when a unit has no byte in the encoding.
std::optional<std::string> Encode(const std::u16string& units, CFStringEncoding encoding) {
  std::string out;
  out.reserve(units.size());
  switch (encoding) {
    case kCFStringEncodingASCII:
      for (char16_t u : units) {
        if (u > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(u));
      }
      return out;
    case kCFStringEncodingISOLatin1:
      for (char16_t u : units) {
        if (u > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(u));
      }
      return out;
    case kCFStringEncodingMacRoman:
      for (char16_t u : units) {
        if (u < 0x80) {
          out.push_back(static_cast<char>(u));
          continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k)
          if (kMacRomanHigh[k] == u) {
            found = k;
            break;
          }
        if (found < 0) return std::nullopt;
        out.push_back(static_cast<char>(0x80 + found));
      }
      return out;
    case kCFStringEncodingUTF8:
      for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
          ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          return std::nullopt;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
          out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
      }
      return out;
    default:
      return std::nullopt;
  }
}

std::optional<std::u16string> Decode(std::string_view bytes, CFStringEncoding encoding) {
  std::u16string out;
  out.reserve(bytes.size());
  switch (encoding) {
    case kCFStringEncodingASCII:
      for (char c : bytes) {
        if (static_cast<uint8_t>(c) > 0x7F) return std::nullopt;
        out.push_back(static_cast<char16_t>(c));
      }
      return out;
    case kCFStringEncodingISOLatin1:
      for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
      return out;
    case kCFStringEncodingMacRoman:
      for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        out.push_back(b < 0x80 ? static_cast<char16_t>(b) : static_cast<char16_t>(kMacRomanHigh[b - 0x80]));
      }
      return out;
    case kCFStringEncodingUTF8:
      return DecodeUtf8(bytes);
    default:
      return std::nullopt;
  }
}

}  // namespace

String::String(std::u16string units, bool immortal)
    : Object(kTypeString, immortal), units_(std::move(units)), isAscii_(AllAscii(units_)) {
  if (isAscii_) ascii_.assign(units_.begin(), units_.end());
}

std::string String::Utf8() const { return Encode(units_, kCFStringEncodingUTF8).value_or(std::string()); }

bool String::Equals(const Object& other) const {
  return other.type() == kTypeString && static_cast<const String&>(other).units_ == units_;
}

CFHashCode String::Hash() const { return std::hash<std::u16string>()(units_); }

String* StringFromUtf8(std::string_view text) {
  std::optional<std::u16string> units = DecodeUtf8(text);
  return units ? new String(std::move(*units)) : nullptr;
}

std::string Utf8Of(CFStringRef ref) {
  auto* string = As<String>(ref, kTypeString);
  return string != nullptr ? string->Utf8() : std::string();
}

bool SameText(const String* a, const String* b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && a->units() == b->units();
}

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFTypeID CFStringGetTypeID(void) { return kTypeString; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr) return nullptr;
  std::optional<std::u16string> units = Decode(std::string_view(text), encoding);
  if (!units) return nullptr;
  return reinterpret_cast<CFStringRef>(static_cast<Object*>(new String(std::move(*units))));
}

Boolean CFStringGetCString(CFStringRef ref, char* buffer, CFIndex size, CFStringEncoding encoding) {
  auto* string = As<String>(ref, kTypeString);
  if (string == nullptr || buffer == nullptr || size <= 0) return false;
  std::optional<std::string> bytes = Encode(string->units(), encoding);
  if (!bytes || static_cast<CFIndex>(bytes->size()) + 1 > size) return false;
  std::memcpy(buffer, bytes->data(), bytes->size());
  buffer[bytes->size()] = '\0';
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef ref, CFStringEncoding encoding) {
  auto* string = As<String>(ref, kTypeString);
  if (string == nullptr) return nullptr;
  switch (encoding) {
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingUTF8:
      return string->ascii();
    default:
      return nullptr;
  }
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  auto* x = As<String>(a, kTypeString);
  auto* y = As<String>(b, kTypeString);
  if (x == nullptr || y == nullptr)
    return x == y ? kCFCompareEqualTo : (x == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan);
  const std::u16string& p = x->units();
  const std::u16string& q = y->units();
  size_t n = std::min(p.size(), q.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t c = p[i];
    char16_t d = q[i];
    if ((options & kCFCompareCaseInsensitive) != 0) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
      if (d >= 'A' && d <= 'Z') d = static_cast<char16_t>(d + 32);
    }
    if (c != d) return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (p.size() == q.size()) return kCFCompareEqualTo;
  return p.size() < q.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

CFIndex CFStringGetLength(CFStringRef ref) {
  auto* string = As<String>(ref, kTypeString);
  return string != nullptr ? static_cast<CFIndex>(string->units().size()) : 0;
}

}  // extern "C"
