#include "platform/common/internal.h"

namespace plat::common {

// One copy of the layer serves the whole process (the shared library), so
// its faults are a plain global.
FaultState& ProcessFaults() {
  static FaultState state;
  return state;
}

}  // namespace plat::common
