// Size arithmetic shared by the codec commands.
//
// A value block is {int32 length; data}, so no result may hold more than an
// int32 can count. The commands size their blocks in 64 bits and refuse
// (return 2) any result beyond kMaxBlockData instead of letting a 32-bit or
// floating-point size wrap and under-allocate. The slack leaves room for the
// length word, the terminating NUL unit and the few spare bytes the commands
// keep behind their data.
#pragma once

#include <cstdint>

namespace codec {

inline constexpr uint64_t kMaxBlockData = 0x7FFFFFFFull - 64;

// True when `units` data units of `unitSize` bytes each fit one block.
constexpr bool FitsBlock(uint64_t units, uint64_t unitSize = 1) {
  return units <= kMaxBlockData / unitSize;
}

}  // namespace codec
