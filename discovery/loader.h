// Finding and loading the two discovery libraries. Compiled into both
// libraries: the command library loads them before its first discovery
// command, the event handler when it attaches (it binds and calls nothing).
#pragma once

#include <optional>
#include <string>

#include "frame/return_codes.h"

namespace frame {
struct SharedState;
}

namespace discovery {

// The longest support folder taken from the settings (without the
// backslash that is added).
inline constexpr size_t kMaxSupportFolder = 233;

// The folder of the settings value "InstallDir" under the discovery key,
// with a trailing backslash; none when the value is missing, empty or
// longer than kMaxSupportFolder characters.
std::optional<std::string> FindSupportFolder();

// kDone when both libraries are loaded, kNoSuchRecord when either is not
// (no folder, a missing file, a file or folder others can write, a file the
// system refuses). Fills supportPath, the two module handles and
// discovery.unavailable of `state`. A refusal is written to the trace log
// when logging is on. Each library is loaded from the folder only, by its
// full path, and stays loaded for the life of the process (it runs threads
// of its own; it is never taken away under them).
[[nodiscard]] frame::ReturnCode LoadDiscoveryLibraries(frame::SharedState* state);

}  // namespace discovery
