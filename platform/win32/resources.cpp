#include "platform/resources.h"

#include <string>

#include "platform/win32/internal.h"

namespace plat {

// The library's resources are the DLL's own PE resources (the build makes
// them from its resource table): strings from its string table, raw data
// as RT_RCDATA by name, read as any Windows host reads them.

int32_t LoadStringResource(ModuleHandle module, uint32_t id, char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = u'\0';
  if (module == nullptr || id > resource_script::kLargestStringId) return 0;
  // LoadStringW copies at most capacity - 1 units and the NUL, and answers
  // 0 for a missing or empty string. (A capacity of 0 would ask it for a
  // pointer into the resource instead: excluded above.)
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const int copied = LoadStringW(reinterpret_cast<HMODULE>(module), id, reinterpret_cast<wchar_t*>(buffer), capacity);
  if (copied <= 0) {
    buffer[0] = u'\0';
    return 0;
  }
  return copied;
}

bool FindDataResource(ModuleHandle module, const char* name, const void** data, uint32_t* size) {
  if (module == nullptr || name == nullptr || *name == '\0') return false;
  // Resource names are letters and digits: widened unit by unit.
  std::wstring wide;
  for (const char* c = name; *c != '\0'; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  const auto native = reinterpret_cast<HMODULE>(module);
  // FindResourceW compares names without case, as the posix table does.
  HRSRC found = FindResourceW(native, wide.c_str(), RT_RCDATA);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(native, found);
  if (loaded == nullptr) return false;
  // The resource is part of the mapped image: no unlock or free, it stays
  // for as long as the module is loaded.
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return false;
  if (data != nullptr) *data = bytes;
  if (size != nullptr) *size = static_cast<uint32_t>(SizeofResource(native, found));
  return true;
}

}  // namespace plat
