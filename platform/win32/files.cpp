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

// Always in binary mode, as streams are on every other system: the
// libraries do their own line-end conversion where a format asks for it,
// and the C runtime's text mode would convert a second time.
std::FILE* OpenFileStream(const char* latin1Name, const char* mode) {
  if (latin1Name == nullptr || mode == nullptr) return nullptr;
  std::wstring wideMode = win32::WideFromLatin1(mode);
  if (wideMode.find(L'b') == std::wstring::npos && wideMode.find(L't') == std::wstring::npos) wideMode += L'b';
  return _wfopen(win32::WideFromLatin1(latin1Name).c_str(), wideMode.c_str());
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
