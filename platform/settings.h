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
#include <cstdint>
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

// The store's change stamp, for a caller that keeps what it read instead of
// reading the store at every use. Two stamps compare equal only while the
// store has not changed in between. A store changed so recently that it
// could change again without its stamp changing (within the resolution of
// the system's change times) is not settled: what is read from it must not
// be kept. Take the stamp before reading the store.
struct SettingsStamp {
  std::string store;         // where the store is; empty when there is none
  uint64_t version[5] = {};  // the store's identity, size and change times; zero when absent
  bool settled = false;
  friend bool operator==(const SettingsStamp&, const SettingsStamp&) = default;
};
PLATFORM_API SettingsStamp ReadSettingsStamp();

}  // namespace plat
