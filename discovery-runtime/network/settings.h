// The runtime's own settings, under one key of the settings store.
#pragma once

#include <string>

namespace cfnet {

inline constexpr const char* kDiscoverySettingsKey = "SOFTWARE\\Sockwell\\Discovery Runtime";
inline constexpr const char* kEngineSetting = "Engine";          // "avahi" (default) or "fake"
inline constexpr const char* kInterfacesSetting = "Interfaces";  // comma-separated names; default all multicast ones
inline constexpr const char* kPublishAddressesSetting =
    "PublishAddresses";  // "yes", "no"; default: no when a system responder runs

std::string ReadRuntimeSetting(const char* name);  // empty when absent

}  // namespace cfnet
