#include <string>
#include <string_view>
#include <utility>

#include "platform/common/internal.h"

namespace plat::common {

namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

void ClearSettingLookups(SettingLookup* lookups, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    lookups[i].found = false;
    lookups[i].value.clear();
  }
}

// A key may appear in several sections; the first matching value wins.
void ParseSettingsText(std::string_view content, SettingLookup* lookups, size_t count) {
  ClearSettingLookups(lookups, count);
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
      if (lookup.found || !SameNameIgnoringCase(section, Trim(lookup.key)) ||
          !SameNameIgnoringCase(name, Trim(lookup.valueName)))
        continue;
      lookup.found = true;
      lookup.value.assign(Trim(text.substr(equals + 1)));
      --left;
    }
  }
}

}  // namespace plat::common

namespace plat {

bool ReadSetting(const std::string& key, const std::string& valueName, std::string* value) {
  SettingLookup lookup{key.c_str(), valueName.c_str()};
  ReadSettings(&lookup, 1);
  if (lookup.found && value != nullptr) *value = std::move(lookup.value);
  return lookup.found;
}

}  // namespace plat
