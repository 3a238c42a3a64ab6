#include "platform/modules.h"

#include <filesystem>
#include <string>

#include "platform/win32/internal.h"

namespace plat {

// A ModuleHandle is the system's HMODULE seen through an opaque type.

namespace {

// The reason of the calling thread's last failed LoadModule or FindSymbol.
thread_local std::string lastModuleError;

void RememberSystemError(const char* what) {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  lastModuleError = std::string(what) + " (error " + std::to_string(error) + ")";
  if (text != nullptr) {
    std::string reason = win32::Utf8FromWide(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
    lastModuleError += ": " + reason;
    LocalFree(text);
  }
}

ModuleHandle AsModule(HMODULE handle) { return reinterpret_cast<ModuleHandle>(handle); }
HMODULE AsNative(ModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

}  // namespace

ModuleHandle LoadModule(const char* path) {
  if (path == nullptr || *path == '\0') {
    lastModuleError = "no module path";
    return nullptr;
  }
  // A full path's own folder is searched for the module's dependencies, as
  // a host does for the extensions it loads from their folder.
  const std::wstring wide = win32::WideFromLatin1(path);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) RememberSystemError("the module could not be loaded");
  return AsModule(handle);
}

namespace {

ModuleHandle Refuse(ModuleRefusal why, const char* reason, ModuleRefusal* refusal) {
  lastModuleError = reason;
  if (refusal != nullptr) *refusal = why;
  return nullptr;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path the loader can never answer by a search: a drive and its root
// ("C:\\" or "C:/") or a share ("\\\\server\\share"). "\\Windows" (the
// current drive's root) and "C:name" (the drive's current folder) depend
// on the process's state and are not full.
bool IsFullPath(const char* path) {
  const auto letter = static_cast<unsigned char>(path[0]);
  if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path[1] == ':' &&
      IsSeparator(path[2]))
    return true;
  return IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != '\0' && !IsSeparator(path[2]);
}

}  // namespace

// Who may write the file or its folder is not checked here: that is a
// question for the file's security descriptor, which the libraries' own
// folder inherits from wherever the host put it. What is checked is that the
// path is full and names an existing file.
ModuleHandle LoadResidentModule(const char* path, ModuleRefusal* refusal) {
  if (refusal != nullptr) *refusal = ModuleRefusal::None;
  if (path == nullptr || !IsFullPath(path))
    return Refuse(ModuleRefusal::NotFullPath, "the module path does not start at a drive or share", refusal);
  const std::wstring wide = win32::WideFromLatin1(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Refuse(ModuleRefusal::NoFile, "the module file does not exist", refusal);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) {
    RememberSystemError("the module could not be loaded");
    if (refusal != nullptr) *refusal = ModuleRefusal::LoadFailed;
    return nullptr;
  }
  // Pinned: the code stays mapped after the last FreeLibrary, for threads
  // the library started.
  HMODULE pinned = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(handle), &pinned)) {
    RememberSystemError("the module could not be kept loaded");
    FreeLibrary(handle);
    if (refusal != nullptr) *refusal = ModuleRefusal::LoadFailed;
    return nullptr;
  }
  return AsModule(handle);
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) FreeLibrary(AsNative(module));
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  FARPROC symbol = GetProcAddress(AsNative(module), name);
  if (symbol == nullptr) RememberSystemError("symbol not found");
  return reinterpret_cast<void*>(symbol);
}

std::string LastModuleError() { return lastModuleError; }

ModuleHandle ModuleOfAddress(const void* address) {
  if (address == nullptr) return nullptr;
  HMODULE handle = nullptr;
  // Without a reference: the module holds `address`, so it stays loaded as
  // long as the caller runs its code.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &handle))
    return nullptr;
  return AsModule(handle);
}

std::string LibraryFileName(const std::string& base) { return base + ".dll"; }

std::string LibraryFolderOfProgram(const std::string& programPath) {
  return std::filesystem::path(programPath).parent_path().string();
}

PlatformFamily GetPlatformFamily() { return PlatformFamily::WindowsNT; }

}  // namespace plat
