// Files. Names in library text are Latin-1 bytes (the original platform
// widens them to UTF-16 by value); they are turned into the system's UTF-8
// before a file is opened.
#pragma once

#include <cstdio>
#include <string>

#include "platform/export.h"

namespace plat {

PLATFORM_API std::string NativeFileName(const char* latin1Name);
// A buffered stream of the standard library, with the fopen modes; null on
// failure. Bytes go through unchanged on every system (no text mode).
PLATFORM_API std::FILE* OpenFileStream(const char* latin1Name, const char* mode);
PLATFORM_API bool RemoveFile(const char* latin1Name);
// The open stream is a regular file (not a directory, device or pipe).
PLATFORM_API bool IsRegularFile(std::FILE* file);

}  // namespace plat
