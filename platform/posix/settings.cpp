#include "platform/settings.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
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
bool ReadSetting(const std::string& key, const std::string& valueName, std::string* value) {
  const char* path = std::getenv(kSettingsVariable);
  if (path == nullptr || *path == '\0') return false;
  std::ifstream file(path);
  if (!file) return false;

  std::string_view wantedKey = Trim(key);
  std::string_view wantedValue = Trim(valueName);
  bool inWantedKey = false;
  std::string line;
  bool firstLine = true;
  while (std::getline(file, line)) {
    std::string_view text = line;
    // An editor may have put a UTF-8 byte-order mark in front of the file.
    if (firstLine && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    firstLine = false;
    text = Trim(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      size_t close = text.rfind(']');
      inWantedKey = close != std::string_view::npos && posix::SameNameIgnoringCase(Trim(text.substr(1, close - 1)), wantedKey);
      continue;
    }
    if (!inWantedKey) continue;
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (!posix::SameNameIgnoringCase(Trim(text.substr(0, equals)), wantedValue)) continue;
    if (value != nullptr) value->assign(Trim(text.substr(equals + 1)));
    return true;
  }
  return false;
}

}  // namespace plat
