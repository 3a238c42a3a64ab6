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

#include <string>

#include "platform/export.h"

namespace plat {

inline constexpr const char* kSettingsVariable = "SOCKWELL_SETTINGS";

// True and the value when the key holds the value name.
PLATFORM_API bool ReadSetting(const std::string& key, const std::string& valueName, std::string* value);

}  // namespace plat
