#include "platform/files.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/posix/internal.h"

namespace plat {

std::string NativeFileName(const char* latin1Name) { return posix::Latin1ToUtf8(latin1Name); }

std::FILE* OpenFileStream(const char* latin1Name, const char* mode) {
  if (latin1Name == nullptr || mode == nullptr) return nullptr;
  return std::fopen(NativeFileName(latin1Name).c_str(), mode);
}

bool IsRegularFile(std::FILE* file) {
  struct stat info {};
  return file != nullptr && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const char* latin1Name) {
  if (latin1Name == nullptr) return false;
  return std::remove(NativeFileName(latin1Name).c_str()) == 0;
}

}  // namespace plat
