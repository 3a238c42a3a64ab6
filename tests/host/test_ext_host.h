// The host as the test libraries see it: thin typed calls over the host
// callback, in the host characters of the build (SOCKWELL_UNICODE: 32-bit
// code points, otherwise bytes). Text inside the test libraries is a
// std::u32string with one element per host character, whatever the build.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "hostapi/host_interface.h"

namespace testext {

#ifdef SOCKWELL_UNICODE
using HostChar = uint32_t;
#else
using HostChar = uint8_t;
#endif
inline constexpr size_t kUnit = sizeof(HostChar);

using Text = std::u32string;

inline intptr_t Word(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }
template <typename T>
requires std::is_integral_v<T> || std::is_enum_v<T> intptr_t Word(T value) { return static_cast<intptr_t>(value); }

// NUL-terminated host text.
inline std::vector<HostChar> ToHost(const Text& text) {
  std::vector<HostChar> out;
  for (char32_t c : text) out.push_back(static_cast<HostChar>(c));
  out.push_back(0);
  return out;
}

inline Text FromHost(const HostChar* text, size_t max) {
  Text out;
  for (size_t i = 0; i < max && text[i] != 0; ++i) out += static_cast<char32_t>(text[i]);
  return out;
}

// A host name: length unit, then up to 255 characters.
inline std::vector<HostChar> ToHostName(const Text& text) {
  std::vector<HostChar> name(hostapi::kNameUnits, 0);
  const size_t length = text.size() < 255 ? text.size() : 255;
  name[0] = static_cast<HostChar>(length);
  for (size_t i = 0; i < length; ++i) name[i + 1] = static_cast<HostChar>(text[i]);
  return name;
}

class HostAccess {
 public:
  explicit HostAccess(hostapi::HostCallback callback) : callback_(callback) {}

  template <typename... Args>
  int32_t Call(intptr_t code, Args... args) const {
    return callback_(code, Word(args)...);
  }
  hostapi::HostCallback callback() const { return callback_; }

  double GetNumber(int16_t ref) const {
    double value = 0;
    Call(hostapi::kGetNumber, ref, &value);
    return value;
  }
  int32_t GetInt(int16_t ref) const { return static_cast<int32_t>(GetNumber(ref)); }
  void SetNumber(int16_t ref, double value) const { Call(hostapi::kSetNumber, ref, &value); }
  int32_t ParamCount() const { return GetInt(hostapi::kParamCountRef); }
  void SetReturn(double value) const { SetNumber(hostapi::kReturnValueRef, value); }

  Text GetText(int16_t ref) const {
    int32_t length = 0;
    Call(hostapi::kGetValue, ref, hostapi::kTextLength, 0, &length);
    std::vector<HostChar> buffer(static_cast<size_t>(length) + 1, 0);
    Call(hostapi::kGetValue, ref, hostapi::kText, length, buffer.data());
    return FromHost(buffer.data(), buffer.size());
  }
  void SetText(int16_t ref, const Text& text) const {
    std::vector<HostChar> buffer = ToHost(text);
    Call(hostapi::kSetValue, ref, hostapi::kText, buffer.data());
  }

  int16_t FindField(const Text& name) const {
    std::vector<HostChar> buffer = ToHost(name);
    return static_cast<int16_t>(Call(hostapi::kFindField, buffer.data()));
  }
  void CallProcedure(const Text& name) const {
    std::vector<HostChar> buffer = ToHostName(name);
    Call(hostapi::kCallProcedure, buffer.data());
  }
  void CallHandlerProcedure(const Text& name) const {
    std::vector<HostChar> buffer = ToHostName(name);
    Call(hostapi::kCallHandlerProcedure, buffer.data(), 0);
  }

 private:
  hostapi::HostCallback callback_;
};

// Library text (bytes) as host text: each byte the character of its value.
inline Text Widen(const std::string& bytes) {
  Text out;
  for (char b : bytes) out += static_cast<char32_t>(static_cast<unsigned char>(b));
  return out;
}

// The low byte of each character.
inline std::string Narrow(const Text& text) {
  std::string out;
  for (char32_t c : text) out += static_cast<char>(c & 0xFF);
  return out;
}

}  // namespace testext
