#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <aclapi.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "tests/support/test_system.h"

namespace testsupport {

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace

// The C runtime's copy of the environment (getenv, _wgetenv) and the
// process's (GetEnvironmentVariable) both change.
void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnvironment(const std::string& name) {
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH, base) == 0) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(base) + Wide(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (CreateDirectoryW(path.c_str(), nullptr)) return Utf8(path);
  }
  return {};
}

void RemoveFolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ignored);
}

char PathSeparator() { return '\\'; }

std::FILE* OpenBySystemName(const std::string& utf8Path, const char* mode) {
  return _wfopen(Wide(utf8Path).c_str(), Wide(mode).c_str());
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

bool IsThreadAsleep(uint64_t threadId) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
  if (thread == nullptr) return false;
  // The system does not say whether a thread waits; one that used no
  // processor time over a few looks does.
  auto used = [thread] {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return uint64_t{0};
    return (uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
           (uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime);
  };
  const uint64_t before = used();
  Sleep(20);
  const bool asleep = used() == before;
  CloseHandle(thread);
  return asleep;
}

void DefaultBrokenPipeSignal() {}

// The C runtime's TZ (shared by every DLL of the process, which all use
// msvcrt.dll) takes the same "ABC+hh:mm:ss" text.
void SetTimeZone(const std::string& zone) {
  _putenv_s("TZ", zone.c_str());
  _tzset();
}

void ResetTimeZone() {
  _putenv_s("TZ", "");
  _tzset();
}

std::tm LocalTimeOf(int64_t calendarTime) {
  const time_t seconds = static_cast<time_t>(calendarTime);
  std::tm parts{};
  localtime_s(&parts, &seconds);
  return parts;
}

void UseUtcTimeZone() {
  _putenv_s("TZ", "UTC0");
  _tzset();
}

double ProcessCpuMilliseconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  const uint64_t ticks = (uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
                         (uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime);
  return static_cast<double>(ticks) / 10000.0;  // 100 ns units
}

bool BrokenPipeSignalIgnored() { return true; }

// On CreateProcess, with the output through a pipe and standard error to
// the null device.
std::pair<int, std::string> RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring command = L"\"" + Wide(program) + L"\"";
  for (const std::string& argument : arguments) command += L" \"" + Wide(argument) + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {-1, {}};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  std::string output;
  if (started) {
    char buffer[512];
    DWORD got = 0;
    for (int reads = 0; reads < 1000 && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0; ++reads)
      output.append(buffer, got);
  }
  CloseHandle(readEnd);
  if (!started) return {-1, {}};
  WaitForSingleObject(process.hProcess, 60000);
  DWORD status = 0;
  const bool exited = GetExitCodeProcess(process.hProcess, &status) && status != STILL_ACTIVE;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {exited ? static_cast<int>(status) : -1, output};
}

bool WriteRegistryText(const std::string& key, const std::string& valueName, const std::string& value) {
  const std::wstring text = Wide(value);
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), Wide(valueName).c_str(), REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RemoveRegistryKey(const std::string& key) {
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(key).c_str()) == ERROR_SUCCESS;
}

namespace {

bool GroupSid(BroadGroup group, BYTE (&sid)[SECURITY_MAX_SID_SIZE]) {
  const WELL_KNOWN_SID_TYPE type = group == BroadGroup::Everyone ? WinWorldSid
                                   : group == BroadGroup::Users  ? WinBuiltinUsersSid
                                                                 : WinAuthenticatedUserSid;
  DWORD size = SECURITY_MAX_SID_SIZE;
  return CreateWellKnownSid(type, nullptr, sid, &size) != FALSE;
}

// Whether the DACL of `path` has an entry that lets `sid` write data.
bool DaclLetsWrite(const std::wstring& path, PSID sid) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && !found; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    found = entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (entry->Mask & FILE_WRITE_DATA) != 0 &&
            EqualSid(const_cast<DWORD*>(&entry->SidStart), sid);
  }
  LocalFree(descriptor);
  return found;
}

}  // namespace

size_t OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

namespace {

// Where a thread started: the start address the system keeps for it.
void* StartAddressOf(DWORD threadId) {
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (thread == nullptr || query == nullptr) return nullptr;
  void* start = nullptr;
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0) start = nullptr;
  CloseHandle(thread);
  return start;
}

// True for a thread the system started for itself in the process (a
// thread-pool worker of ntdll, a helper of a system DLL): its start
// address lies in a DLL of the system folder.
bool SystemThread(DWORD threadId) {
  void* start = StartAddressOf(threadId);
  HMODULE module = nullptr;
  if (start == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(start), &module))
    return false;
  wchar_t path[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return length > 0 && _wcsnicmp(path, system, length) == 0;
}

// GoogleTest on Windows watches each thread that first touches its
// per-thread state with a thread of its own, which ends with the watched
// thread. The main thread's watcher would appear at the first assertion
// that reports and stay: it is made here, before any count is taken.
void WatchCountingThread() {
  static thread_local const bool watched = [] {
    testing::TestPartResultArray ignored;
    testing::ScopedFakeTestPartResultReporter touch(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &ignored);
    return true;
  }();
  (void)watched;
}

}  // namespace

bool LetGroupWrite(const std::string& utf8Path, BroadGroup group) {
  const std::wstring path = Wide(utf8Path);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  if (!GroupSid(group, sid)) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return false;
  EXPLICIT_ACCESSW grant{};
  grant.grfAccessPermissions = FILE_GENERIC_WRITE | FILE_DELETE_CHILD | DELETE;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL widened = nullptr;
  bool set = SetEntriesInAclW(1, &grant, dacl, &widened) == ERROR_SUCCESS &&
             SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, widened, nullptr) == ERROR_SUCCESS;
  if (widened != nullptr) LocalFree(widened);
  LocalFree(descriptor);
  return set && DaclLetsWrite(path, sid);
}

int ProcessThreadCount() {
  WatchCountingThread();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self && !SystemThread(entry.th32ThreadID)) ++count;
  CloseHandle(snapshot);
  return count;
}

int OpenHandlesOnFile(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return 0;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

bool RunningOnWindows() { return true; }

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport
