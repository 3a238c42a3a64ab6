// A look at the shared block's schedule. The two builds lay the table out
// differently (host characters), so the view is compiled once per build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scheduleview {

struct Entry {
  int32_t dueTime = 0;
  std::u32string name;  // code points of the host characters
};
struct Schedule {
  int32_t count = 0;
  std::vector<Entry> entries;  // all 24, in table order
};

namespace eightbit {
Schedule View(void* state);
}
namespace unicode {
Schedule View(void* state);
}
inline Schedule View(bool isUnicode, void* state) { return isUnicode ? unicode::View(state) : eightbit::View(state); }

}  // namespace scheduleview
