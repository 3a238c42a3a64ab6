#pragma once

#include <string>
#include <vector>

#include "frame/shared_state.h"

namespace standin {
// What the code under test showed and traced, in order.
extern std::vector<std::string> boxes;
extern std::vector<std::string> traceLines;
}  // namespace standin
