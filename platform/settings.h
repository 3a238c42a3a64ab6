// A settings store in place of the registry: keys holding named text values.
//
// The store is a text file named by the environment variable
// SOCKWELL_SETTINGS, read on every lookup:
//
//   [SYSTEM\CurrentControlSet\Services\Tcpip\Parameters]
//   DhcpNameServer=127.0.0.1
//
// Key names compare without regard to case, as registry keys do. Without the
// variable or the file every lookup is an ordinary "not found".
#pragma once

#include <cstddef>
#include <string>

#include "platform/export.h"

namespace plat {

inline constexpr const char* kSettingsVariable = "SOCKWELL_SETTINGS";

// True and the value when the key holds the value name.
PLATFORM_API bool ReadSetting(const std::string& key, const std::string& valueName, std::string* value);

// Several values in one reading of the store, each answered as ReadSetting
// would answer it: for a caller that needs them together on a hot path.
struct SettingLookup {
  SettingLookup(const char* key_, const char* valueName_) : key(key_), valueName(valueName_) {}
  const char* key;
  const char* valueName;
  bool found = false;
  std::string value;
};
PLATFORM_API void ReadSettings(SettingLookup* lookups, size_t count);

}  // namespace plat
