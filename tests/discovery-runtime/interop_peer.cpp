// A small program over the runtime for the interop test: registers a
// service, or browses for one and prints what the browse callback learned.
//   interop_peer register NAME PORT SECONDS   prints "registered NAME"
//   interop_peer browse TYPE SECONDS          prints "found NAME HOST ADDRESS PORT" / "removed NAME"
//   interop_peer request NAME SECONDS         resolves the service, connects to it and
//                                             prints "response TEXT" with what it sent
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

void OnRegistered(CFNetServiceRef service, CFStreamError* error, void*) {
  if (error->error == 0)
    std::printf("registered %s\n", TextOf(CFNetServiceGetName(service)).c_str());
  else
    std::printf("failed %d\n", static_cast<int>(error->error));
  std::fflush(stdout);
}

void OnBrowse(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef item, CFStreamError*, void*) {
  auto service = static_cast<CFNetServiceRef>(const_cast<void*>(item));
  std::string name = TextOf(CFNetServiceGetName(service));
  if ((flags & kCFNetServiceFlagRemove) != 0) {
    std::printf("removed %s\n", name.c_str());
    std::fflush(stdout);
    return;
  }
  CFStreamError error{};
  CFNetServiceResolveWithTimeout(service, 0, &error);
  std::string host = CFNetServiceGetTargetHost(service) != nullptr ? TextOf(CFNetServiceGetTargetHost(service)) : "-";
  char address[32] = "-";
  int port = 0;
  if (CFArrayRef addresses = CFNetServiceGetAddressing(service)) {
    for (CFIndex i = 0; i < CFArrayGetCount(addresses); ++i) {
      auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
      sockaddr_in a{};
      if (!Ipv4AddressOf(data, &a)) continue;
      inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
      port = ntohs(a.sin_port);
    }
  }
  std::printf("found %s %s %s %d\n", name.c_str(), host.c_str(), address, port);
  std::fflush(stdout);
}

struct Response {
  std::string text;
};

void OnResponse(CFReadStreamRef stream, CFStreamEventType type, void* info) {
  if (type != kCFStreamEventHasBytesAvailable) return;
  UInt8 buffer[256];
  CFIndex n = CFReadStreamRead(stream, buffer, sizeof buffer);
  if (n > 0) static_cast<Response*>(info)->text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
}

// Resolves by name, then connects to the first IPv4 address: the way the
// command library's request reaches a service.
int Request(const char* serviceName, double end, CFStringRef mode) {
  CFStringRef domain = Str(""), type = Str("_sockwell._tcp"), name = Str(serviceName);
  CFNetServiceRef service = CFNetServiceCreate(nullptr, domain, type, name, 0);
  CFStreamError error{};
  int rc = 1;
  CFHostRef host = nullptr;
  int port = 0;
  if (CFNetServiceResolveWithTimeout(service, 4, &error)) {
    if (CFArrayRef addresses = CFNetServiceGetAddressing(service)) {
      for (CFIndex i = 0; i < CFArrayGetCount(addresses) && host == nullptr; ++i) {
        auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
        sockaddr_in a{};
        if (!Ipv4AddressOf(data, &a)) continue;
        host = CFHostCreateWithAddress(nullptr, data);
        port = ntohs(a.sin_port);
      }
    }
  }
  if (host != nullptr) {
    CFReadStreamRef read = nullptr;
    CFWriteStreamRef write = nullptr;
    CFStreamCreatePairWithSocketToCFHost(nullptr, host, port, &read, &write);
    CFRelease(host);
    Response response;
    CFStreamClientContext context{0, &response, nullptr, nullptr, nullptr};
    CFReadStreamSetClient(read, 27, OnResponse, &context);
    CFReadStreamScheduleWithRunLoop(read, CFRunLoopGetCurrent(), mode);
    CFWriteStreamOpen(write);
    CFReadStreamOpen(read);
    CFWriteStreamWrite(write, reinterpret_cast<const UInt8*>("ping"), 4);
    while (CFAbsoluteTimeGetCurrent() < end && CFReadStreamGetStatus(read) != kCFStreamStatusAtEnd &&
           CFReadStreamGetStatus(read) != kCFStreamStatusError)
      CFRunLoopRunInMode(mode, 0.5, true);
    std::printf("response %s\n", response.text.c_str());
    rc = 0;
    CFReadStreamUnscheduleFromRunLoop(read, CFRunLoopGetCurrent(), mode);
    CFWriteStreamClose(write);
    CFReadStreamClose(read);
    CFRelease(read);
    CFRelease(write);
  } else {
    std::printf("unresolved %d\n", static_cast<int>(error.error));
  }
  CFRelease(service);
  CFRelease(domain);
  CFRelease(type);
  CFRelease(name);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string command = argv[1];
  CFStringRef mode = Str("sockwell");
  double seconds = std::atof(argv[argc - 1]);
  double end = CFAbsoluteTimeGetCurrent() + seconds;
  if (command == "register" && argc == 5) {
    CFStringRef domain = Str(""), type = Str("_sockwell._tcp"), name = Str(argv[2]);
    CFNetServiceRef service = CFNetServiceCreate(nullptr, domain, type, name, std::atoi(argv[3]));
    CFNetServiceClientContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFNetServiceSetClient(service, OnRegistered, &context);
    CFNetServiceScheduleWithRunLoop(service, CFRunLoopGetCurrent(), mode);
    CFStreamError error{};
    if (!CFNetServiceRegisterWithOptions(service, 0, &error)) return 1;
    while (CFAbsoluteTimeGetCurrent() < end) CFRunLoopRunInMode(mode, 0.25, true);
    CFNetServiceUnscheduleFromRunLoop(service, CFRunLoopGetCurrent(), mode);
    CFNetServiceSetClient(service, nullptr, nullptr);
    CFNetServiceCancel(service);
    CFRelease(service);
    CFRelease(domain);
    CFRelease(type);
    CFRelease(name);
  } else if (command == "browse") {
    CFNetServiceClientContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef browser = CFNetServiceBrowserCreate(nullptr, OnBrowse, &context);
    CFNetServiceBrowserScheduleWithRunLoop(browser, CFRunLoopGetCurrent(), mode);
    CFStringRef domain = Str(""), type = Str(argv[2]);
    CFStreamError error{};
    if (!CFNetServiceBrowserSearchForServices(browser, domain, type, &error)) return 1;
    while (CFAbsoluteTimeGetCurrent() < end) CFRunLoopRunInMode(mode, 0.25, true);
    CFNetServiceBrowserUnscheduleFromRunLoop(browser, CFRunLoopGetCurrent(), mode);
    CFNetServiceBrowserInvalidate(browser);
    CFRelease(browser);
    CFRelease(domain);
    CFRelease(type);
  } else if (command == "request") {
    int rc = Request(argv[2], end, mode);
    CFRelease(mode);
    return rc;
  } else {
    return 2;
  }
  CFRelease(mode);
  return 0;
}
