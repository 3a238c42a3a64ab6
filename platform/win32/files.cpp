#include "platform/files.h"

#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/text.h"
#include "platform/win32/internal.h"

namespace plat {

// Latin-1 names are widened to UTF-16 by value and opened with the wide
// calls, so every name the libraries can spell reaches the file system
// unchanged whatever the system's code page.

std::string NativeFileName(const char* latin1Name) {
  return latin1Name == nullptr ? std::string() : Utf8FromLatin1(latin1Name);
}

std::FILE* OpenFileStream(const char* latin1Name, const char* mode) {
  if (latin1Name == nullptr || mode == nullptr) return nullptr;
  return _wfopen(win32::WideFromLatin1(latin1Name).c_str(), win32::WideFromLatin1(mode).c_str());
}

bool IsRegularFile(std::FILE* file) {
  struct _stat64 info {};
  return file != nullptr && _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool RemoveFile(const char* latin1Name) {
  if (latin1Name == nullptr) return false;
  return DeleteFileW(win32::WideFromLatin1(latin1Name).c_str()) != 0;
}

}  // namespace plat
