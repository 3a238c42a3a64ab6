#include "platform/modules.h"

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/common/module_layer.h"
#include "platform/win32/internal.h"

#include <aclapi.h>

namespace plat {

// A ModuleHandle is the system's HMODULE seen through an opaque type.

namespace {

void RememberSystemError(const char* what) {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = std::string(what) + " (error " + std::to_string(error) + ")";
  if (text != nullptr) {
    std::string system = win32::Utf8FromWide(text);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' '))
      system.pop_back();
    reason += ": " + system;
    LocalFree(text);
  }
  common::RememberModuleError(reason);
}

ModuleHandle AsModule(HMODULE handle) { return reinterpret_cast<ModuleHandle>(handle); }
HMODULE AsNative(ModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

using common::RefuseModule;

}  // namespace

namespace common::native {

// In the thread's record, not a thread_local: MinGW's thread-locals are
// emulated, and their storage and destructors belong to this copy of the
// layer, which an unloaded DLL takes away before its threads end.
ModuleThreadState& CurrentModuleThread() { return win32::CurrentThread().module; }

ModuleHandle OpenModule(const char* path) {
  // A full path's own folder is searched for the module's dependencies, as
  // a host does for the extensions it loads from their folder.
  const std::wstring wide = win32::WideFromLatin1(path);
  HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle == nullptr) RememberSystemError("the module could not be loaded");
  return AsModule(handle);
}

void CloseModule(ModuleHandle module) { FreeLibrary(AsNative(module)); }

void* SymbolOf(ModuleHandle module, const char* name) {
  FARPROC symbol = GetProcAddress(AsNative(module), name);
  if (symbol == nullptr) RememberSystemError("symbol not found");
  return reinterpret_cast<void*>(symbol);
}

}  // namespace common::native

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path the loader can never answer by a search: a drive and its root
// ("C:\\" or "C:/") or a share ("\\\\server\\share"). "\\Windows" (the
// current drive's root) and "C:name" (the drive's current folder) depend
// on the process's state and are not full.
bool IsFullPath(const char* path) {
  const auto letter = static_cast<unsigned char>(path[0]);
  if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path[1] == ':' && IsSeparator(path[2]))
    return true;
  return IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != '\0' && !IsSeparator(path[2]);
}

// The rights that let a holder put other code under the name: take the
// object over (change its permissions or owner) or delete it; on the file,
// write or append to it; on the folder, add a file to it or delete one from
// it. (Writing attributes changes no code; adding a subfolder, which
// Windows lets every signed-in user do at a drive's root, replaces no
// file.)
constexpr ACCESS_MASK kTakingOver = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReplacingTheFile = kTakingOver | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr ACCESS_MASK kReplacingInTheFolder = kTakingOver | FILE_ADD_FILE | FILE_DELETE_CHILD;

// The groups that stand for "others than the owner": everybody, or every
// user of the machine, signed in or not. (SYSTEM and the administrators can
// change anything anyway and are not others in this sense.)
constexpr WELL_KNOWN_SID_TYPE kOthers[] = {WinWorldSid,       WinAnonymousSid,    WinAuthenticatedUserSid,
                                           WinInteractiveSid, WinBuiltinUsersSid, WinBuiltinGuestsSid};

enum class Writers { OwnerOnly, Others, Unknown };

// Whether the DACL of `path` grants one of kOthers a right of `replacing`.
// ACEs are taken in order as the system does: the first that names a right
// for a trustee decides it, so a deny before an allow takes the right away.
// A null DACL grants everything to everybody.
Writers WhoMayReplace(const std::wstring& path, ACCESS_MASK replacing) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return Writers::Unknown;
  Writers answer = Writers::OwnerOnly;
  if (dacl == nullptr) answer = Writers::Others;
  BYTE sids[std::size(kOthers)][SECURITY_MAX_SID_SIZE];
  bool made[std::size(kOthers)] = {};
  ACCESS_MASK decided[std::size(kOthers)] = {};
  for (size_t k = 0; k < std::size(kOthers); ++k) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    made[k] = CreateWellKnownSid(kOthers[k], nullptr, sids[k], &size) != FALSE;
  }
  for (DWORD i = 0; answer == Writers::OwnerOnly && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      answer = Writers::Unknown;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Inherit-only entries are for the folder's children, not the folder.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allows && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds have the mask and the SID at the same place.
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const ACCESS_MASK rights = entry->Mask & replacing;
    if (rights == 0) continue;
    auto* sid = const_cast<DWORD*>(&entry->SidStart);
    for (size_t k = 0; k < std::size(kOthers); ++k) {
      if (!made[k] || !EqualSid(sid, sids[k])) continue;
      const ACCESS_MASK fresh = rights & ~decided[k];
      decided[k] |= rights;
      if (allows && fresh != 0) answer = Writers::Others;
    }
  }
  LocalFree(descriptor);
  return answer;
}

// The folder as written in the path: the text before its last separator,
// with the separator kept after a drive ("C:\").
std::wstring FolderOf(const std::wstring& path) {
  const size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos) return path;
  if (last == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, last);
}

}  // namespace

// Who may write the file and the folder that holds it is the question of
// their security descriptors: an entry that gives a broad group (everybody,
// or all users) a right to write, delete or take over either one refuses
// the load, as the posix layer refuses group or world write permission.
ModuleHandle LoadResidentModule(const char* path, ModuleRefusal* refusal) {
  if (refusal != nullptr) *refusal = ModuleRefusal::None;
  if (path == nullptr || !IsFullPath(path))
    return RefuseModule(ModuleRefusal::NotFullPath, "the module path does not start at a drive or share", refusal);
  const std::wstring wide = win32::WideFromLatin1(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return RefuseModule(ModuleRefusal::NoFile, "the module file does not exist", refusal);
  // A descriptor that cannot be read is no proof that others cannot write:
  // refused too.
  switch (WhoMayReplace(wide, kReplacingTheFile)) {
    case Writers::OwnerOnly:
      break;
    case Writers::Others:
      return RefuseModule(ModuleRefusal::WritableByOthers, "the module file can be written by others than its owner",
                          refusal);
    case Writers::Unknown:
      return RefuseModule(ModuleRefusal::WritableByOthers, "the module file's permissions cannot be read", refusal);
  }
  const std::wstring folder = FolderOf(wide);
  const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return RefuseModule(ModuleRefusal::NoFile, "the module's folder does not exist", refusal);
  switch (WhoMayReplace(folder, kReplacingInTheFolder)) {
    case Writers::OwnerOnly:
      break;
    case Writers::Others:
      return RefuseModule(ModuleRefusal::WritableByOthers,
                          "the module's folder can be written by others than its owner", refusal);
    case Writers::Unknown:
      return RefuseModule(ModuleRefusal::WritableByOthers, "the module's folder's permissions cannot be read", refusal);
  }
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
