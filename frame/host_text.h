// Text between the library, the host and the platform. Library text is
// NUL-terminated bytes in both builds; host text is host characters (a byte
// in the 8-bit build, a 32-bit code point in the Unicode build). Bytes widen
// to the code point of the same value; code points narrow to their low 8
// bits. Text for the platform's UTF-16 calls widens byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace frame {

#ifdef SOCKWELL_UNICODE
using HostChar = char32_t;
inline constexpr bool kUnicodeBuild = true;
#else
using HostChar = char;
inline constexpr bool kUnicodeBuild = false;
#endif
using HostString = std::basic_string<HostChar>;

// The code of a host character, 0 to 0xFF in the 8-bit build.
inline uint32_t CodeOf(HostChar c) {
  if constexpr (kUnicodeBuild)
    return static_cast<uint32_t>(c);
  else
    return static_cast<uint8_t>(c);
}

// --- library text and host text -------------------------------------------
// The one narrowing loop: the low 8 bits of up to `count` host characters,
// stopping at a NUL character; returns the bytes written (no NUL added).
size_t NarrowHostChars(const HostChar* text, size_t count, char* out);
// The one widening loop: `count` bytes to host characters of the same value.
void WidenBytes(const uint8_t* bytes, size_t count, HostChar* out);
// Bytes widened to host characters (NUL-terminated); empty for null.
HostString WidenText(const char* text);

// Host characters to bytes by the rule of RFC 2279 (the original UTF-8,
// up to six bytes for 31-bit values), except that 0x80-0xFF stay one byte of
// the same value so Latin-1 text keeps its bytes. This is how the Unicode
// build turns the host's text into the bytes a command works on; at most
// kMaxBytesPerChar bytes a character.
inline constexpr size_t kMaxBytesPerChar = 6;
size_t EncodeHostCharBytes(uint32_t code, uint8_t* out);

// --- the platform's UTF-16 -------------------------------------------------
// Library text widened byte by byte (message boxes, file names).
std::u16string TextToUtf16(const char* text);
// UTF-16 from the platform (string resources) to host characters: valid
// pairs become one code point, a broken pair the code point 2, a lone
// surrogate at the end the code point 1 (which ends the text). The 8-bit
// build keeps the low 8 bits.
HostString Utf16ToHostText(const char16_t* text, size_t length);

// --- bounded string helpers on library text --------------------------------
size_t TextLength(const char* text);  // 0 for null
// Copies at most size - 1 bytes and a NUL; returns the length copied.
size_t CopyText(char* destination, size_t size, const char* source);

}  // namespace frame
