// The change stamp of the settings store (platform/settings.h).
#include "platform/settings.h"

#include <cstdlib>

#include "platform/win32/internal.h"

namespace plat {

namespace {

// File times step by the system's clock tick (about 16 ms) or, on some file
// systems, by whole seconds: a file changed less than this long ago may
// change again within the same step. In 100 ns units.
constexpr int64_t kSettleTicks = 2 * 10'000'000;

int64_t Ticks(LARGE_INTEGER time) { return time.QuadPart; }

}  // namespace

SettingsStamp ReadSettingsStamp() {
  SettingsStamp stamp;
  const wchar_t* path = _wgetenv(L"SOCKWELL_SETTINGS");
  if (path == nullptr || *path == L'\0') {
    // The registry: its changes are not followed here, so what was read
    // from it is never kept, and each caller reads it again.
    stamp.settled = false;
    return stamp;
  }
  stamp.settled = true;
  stamp.store = win32::Utf8FromWide(path);
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return stamp;  // absent: stays absent until it is made
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO times{};
  const bool known = GetFileInformationByHandle(file, &identity) != 0 &&
                     GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
  CloseHandle(file);
  if (!known) {
    // Present but unreadable as a file: nothing to compare, nothing kept.
    stamp.settled = false;
    return stamp;
  }
  // The identity catches a file replaced by another, the times and size an
  // edit in place.
  stamp.version[0] = identity.dwVolumeSerialNumber;
  stamp.version[1] = (uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow;
  stamp.version[2] = (uint64_t{identity.nFileSizeHigh} << 32) | identity.nFileSizeLow;
  const int64_t modified = Ticks(times.LastWriteTime);
  const int64_t changed = Ticks(times.ChangeTime);
  stamp.version[3] = static_cast<uint64_t>(modified);
  stamp.version[4] = static_cast<uint64_t>(changed);
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const int64_t nowTicks = static_cast<int64_t>((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  const int64_t latest = modified > changed ? modified : changed;
  stamp.settled = nowTicks - latest >= kSettleTicks;
  return stamp;
}

}  // namespace plat
