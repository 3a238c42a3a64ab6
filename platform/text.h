// UTF-8 encoding, one copy for the whole process.
//
// There is one rule: UTF-8 as RFC 3629 defines it, where a code point that
// UTF-8 cannot carry (a surrogate, anything above U+10FFFF) becomes U+FFFD,
// so the output is always valid UTF-8. It applies wherever text leaves for
// the system or for people:
//   - file names and module paths handed to the OS (Latin-1 library text,
//     each byte the code point of its value: never replaced);
//   - message box text shown on standard error (UTF-16, an unpaired
//     surrogate replaced);
//   - the host's program text (variables and names as UTF-8, code points
//     from the libraries, any value replaced where it must be).
// The libraries' legacy conversion of Unicode text to bytes (up to six bytes
// a character, nothing replaced) is not UTF-8 of RFC 3629 and stays with
// them.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"

namespace plat {

// Appends the UTF-8 of one code point; U+FFFD for a surrogate or a value
// above U+10FFFF.
PLATFORM_API void AppendUtf8Replacing(std::string& out, char32_t codePoint);

// Latin-1 bytes to UTF-8 (file names for the OS).
PLATFORM_API std::string Utf8FromLatin1(std::string_view latin1);
// UTF-16 to UTF-8: surrogate pairs combined, an unpaired surrogate U+FFFD.
PLATFORM_API std::string Utf8FromUtf16(std::u16string_view text);
// Code points to UTF-8, each through AppendUtf8Replacing.
PLATFORM_API std::string Utf8FromUtf32(std::u32string_view text);

}  // namespace plat
