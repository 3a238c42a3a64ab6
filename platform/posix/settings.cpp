#include "platform/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/internal.h"

namespace plat {

// The file is read anew on every lookup so that a change takes effect at
// once; lookups are rare (once per DNS exchange, once at start-up).
void ReadSettings(SettingLookup* lookups, size_t count) {
  common::ClearSettingLookups(lookups, count);
  const char* path = std::getenv(kSettingsVariable);
  if (path == nullptr || *path == '\0') return;
  // Plain descriptor reads: a DNS exchange reads the store each time, and a
  // buffered stream would cost as much again as the reads themselves.
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  std::string content;
  char chunk[4096];
  for (int reads = 0; reads < 1024; ++reads) {  // a store of 4 MB at most
    const ssize_t got = read(file, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(chunk, static_cast<size_t>(got));
  }
  close(file);

  common::ParseSettingsText(content, lookups, count);
}

}  // namespace plat
