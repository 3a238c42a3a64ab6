// One unit of host text as a codec command works on it: a byte in the 8-bit
// build, a code point in the Unicode build (unsigned, so bit 7 tests the
// same way in both).
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/host_text.h"

namespace codec {

using TextUnit = std::conditional_t<frame::kUnicodeBuild, char32_t, uint8_t>;
static_assert(sizeof(TextUnit) == sizeof(frame::HostChar));

}  // namespace codec
