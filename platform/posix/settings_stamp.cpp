// The change stamp of the settings file (platform/settings.h).
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "platform/settings.h"

namespace plat {

namespace {

// Change times come from the system's coarse clock, a few milliseconds a
// step, and on some file systems whole seconds: a file changed less than
// this long ago may change again within the same step.
constexpr int64_t kSettleNs = 2'000'000'000;

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

SettingsStamp ReadSettingsStamp() {
  SettingsStamp stamp;
  const char* path = std::getenv(kSettingsVariable);
  stamp.settled = true;
  if (path == nullptr || *path == '\0') return stamp;
  stamp.store = path;
  struct stat status {};
  if (stat(path, &status) != 0) return stamp;  // absent: stays absent until it is made
  const int64_t modified = Nanoseconds(status.st_mtim);
  const int64_t changed = Nanoseconds(status.st_ctim);
  // The identity catches a file replaced by another (a new inode), the
  // times and size an edit in place.
  stamp.version[0] = static_cast<uint64_t>(status.st_dev);
  stamp.version[1] = static_cast<uint64_t>(status.st_ino);
  stamp.version[2] = static_cast<uint64_t>(status.st_size);
  stamp.version[3] = static_cast<uint64_t>(modified);
  stamp.version[4] = static_cast<uint64_t>(changed);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t latest = modified > changed ? modified : changed;
  stamp.settled = Nanoseconds(now) - latest >= kSettleNs;
  return stamp;
}

}  // namespace plat
