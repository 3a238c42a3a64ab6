// Small helpers shared by the runtime's tests.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>

#include "discovery-runtime/cf_api.h"

// Releases a CF object at the end of a scope.
template <class T>
struct CFHold {
  T ref = nullptr;
  CFHold() = default;
  explicit CFHold(T r) : ref(r) {}
  CFHold(const CFHold&) = delete;
  CFHold& operator=(const CFHold&) = delete;
  ~CFHold() {
    if (ref != nullptr) CFRelease(ref);
  }
  T get() const { return ref; }
  operator T() const { return ref; }
};

inline CFStringRef Str(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII); }

inline std::string TextOf(CFStringRef s) {
  if (s == nullptr) return "<null>";
  char buffer[1024];
  return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<unencodable>";
}

// Points the settings store at a file of the test's own with the given
// text; the file goes when the process ends.
inline void UseSettings(const std::string& text) {
  static const std::string path = std::string("/tmp/discovery-runtime-settings-") + std::to_string(getpid()) + ".ini";
  static struct Remover {
    ~Remover() { unlink(path.c_str()); }
  } remover;
  std::ofstream(path) << text;
  setenv("SOCKWELL_SETTINGS", path.c_str(), 1);
}
