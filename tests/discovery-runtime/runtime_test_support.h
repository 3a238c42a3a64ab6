// Small helpers shared by the runtime's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// 127.0.0.1 with the given port (0: the system picks one when it is bound).
inline sockaddr_in LoopbackSocketAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds `fd` to 127.0.0.1 with a port the system picks and reads that port
// back into *port; returns what bind returned.
inline int BindLoopback(int fd, uint16_t* port) {
  sockaddr_in address = LoopbackSocketAddress(0);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return bound;
}

// The IPv4 address and port in one entry of a service's addressing; false
// for an entry of another family.
inline bool Ipv4AddressOf(CFDataRef data, sockaddr_in* address) {
  if (CFDataGetLength(data) < static_cast<CFIndex>(sizeof *address)) return false;
  std::memcpy(address, CFDataGetBytePtr(data), sizeof *address);
  return address->sin_family == AF_INET;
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
