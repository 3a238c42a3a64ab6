#include "platform/settings.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/internal.h"

namespace plat {

namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

namespace posix {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace posix

// The file is read anew on every lookup so that a change takes effect at
// once; lookups are rare (once per DNS exchange, once at start-up). A key
// may appear in several sections; the first matching value wins.
void ReadSettings(SettingLookup* lookups, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    lookups[i].found = false;
    lookups[i].value.clear();
  }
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

  std::string_view rest = content;
  // An editor may have put a UTF-8 byte-order mark in front of the file.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  std::string_view section;
  bool inSection = false;
  size_t left = count;
  while (!rest.empty() && left > 0) {
    const size_t end = rest.find('\n');
    std::string_view text = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      const size_t close = text.rfind(']');
      inSection = close != std::string_view::npos;
      if (inSection) section = Trim(text.substr(1, close - 1));
      continue;
    }
    if (!inSection) continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(text.substr(0, equals));
    for (size_t i = 0; i < count; ++i) {
      SettingLookup& lookup = lookups[i];
      if (lookup.found || !posix::SameNameIgnoringCase(section, Trim(lookup.key)) ||
          !posix::SameNameIgnoringCase(name, Trim(lookup.valueName)))
        continue;
      lookup.found = true;
      lookup.value.assign(Trim(text.substr(equals + 1)));
      --left;
    }
  }
}

bool ReadSetting(const std::string& key, const std::string& valueName, std::string* value) {
  SettingLookup lookup{key.c_str(), valueName.c_str()};
  ReadSettings(&lookup, 1);
  if (lookup.found && value != nullptr) *value = std::move(lookup.value);
  return lookup.found;
}

}  // namespace plat
