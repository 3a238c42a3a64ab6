#include "platform/settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/internal.h"

namespace plat {

// With SOCKWELL_SETTINGS set the store is that file, exactly as on every
// system (so that parallel tests need no shared registry); without it the
// values come from the registry under HKEY_LOCAL_MACHINE, in the process's
// own view of it (a 32-bit build reads the 32-bit view, as the libraries of
// the original platform did).

namespace {

bool ReadFileStore(const wchar_t* path, std::string* content) {
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) return false;
  char chunk[4096];
  for (int reads = 0; reads < 1024; ++reads) {  // a store of 4 MB at most
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    content->append(chunk, got);
  }
  std::fclose(file);
  return true;
}

// A registry text value as library text: UTF-16 narrowed to Latin-1, a
// character beyond it becoming '?'.
bool ReadRegistry(const char* key, const char* valueName, std::string* value) {
  const std::wstring wideKey = win32::WideFromLatin1(key);
  const std::wstring wideName = win32::WideFromLatin1(valueName);
  DWORD bytes = 0;
  // REG_SZ, and REG_EXPAND_SZ expanded (which RRF_RT_REG_SZ takes too;
  // naming RRF_RT_REG_EXPAND_SZ would need RRF_NOEXPAND).
  const DWORD types = RRF_RT_REG_SZ;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), types, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return false;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), types, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return false;
  value->clear();
  for (wchar_t c : text) {
    if (c == L'\0') break;
    value->push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return true;
}

}  // namespace

void ReadSettings(SettingLookup* lookups, size_t count) {
  common::ClearSettingLookups(lookups, count);
  const wchar_t* path = _wgetenv(L"SOCKWELL_SETTINGS");
  if (path != nullptr && *path != L'\0') {
    std::string content;
    if (ReadFileStore(path, &content)) common::ParseSettingsText(content, lookups, count);
    return;
  }
  for (size_t i = 0; i < count; ++i)
    lookups[i].found = lookups[i].key != nullptr && lookups[i].valueName != nullptr &&
                       ReadRegistry(lookups[i].key, lookups[i].valueName, &lookups[i].value);
}

}  // namespace plat
