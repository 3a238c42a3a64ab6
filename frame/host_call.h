// Calls into the host callback with every argument widened to a machine
// word, as the callback protocol passes them. Private to the value layer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/host_values.h"

namespace frame::detail {

template <typename T>
intptr_t Word(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<intptr_t>(value);
  else
    return static_cast<intptr_t>(value);
}

template <typename... Args>
int32_t CallHost(intptr_t code, Args... args) {
  hostapi::HostCallback callback = CurrentHostCallback();
  if (!callback) return 0;
  return callback(code, Word(args)...);
}

}  // namespace frame::detail
