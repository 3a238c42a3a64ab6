// The value layer's own side of the callback protocol: the callback of the
// entry call in progress, the thread it may be called on, the calls that
// only the frame makes (named pointers, the command number, the request
// record) and the host-name form. Private to frame/: subsystems use
// frame/host_values.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frame/host_text.h"
#include "hostapi/host_interface.h"
#include "platform/check.h"

namespace frame {

// Every entry call stores its callback before anything reaches the host.
// The first call of a library fixes the host's main thread; a host call
// from any other thread is a broken invariant (only posted messages cross
// from network threads to the host), and the live check stops it.
void SetHostCallback(hostapi::HostCallback callback);
hostapi::HostCallback CurrentHostCallback();
bool OnHostThread();

namespace detail {

template <typename T>
intptr_t Word(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<intptr_t>(value);
  else
    return static_cast<intptr_t>(value);
}

// Calls the host with every argument widened to a machine word, as the
// callback protocol passes them.
template <typename... Args>
int32_t CallHost(intptr_t code, Args... args) {
  SOCK_CHECK(OnHostThread());
  hostapi::HostCallback callback = CurrentHostCallback();
  if (!callback) return 0;
  return callback(code, Word(args)...);
}

}  // namespace detail

// A host name: a length unit and up to 255 characters; a text of 255 or
// more characters gets length 254 (its 255th character copied, not
// counted). `name` has hostapi::kNameUnits units.
void ToHostName(const HostChar* text, HostChar* name);

// The host's store of named pointers (the shared block's key).
void* NamedPointerGet(const char* name);
void NamedPointerSet(const char* name, void* pointer);
void NamedPointerRemove(const char* name);

int32_t GetCommandNumber();
void* GetRequestRecord();

}  // namespace frame
