// A small program over the runtime for the interop test: registers a
// service, or browses for one and prints what the browse callback learned.
//   interop_peer register NAME PORT SECONDS   prints "registered NAME"
//   interop_peer browse TYPE SECONDS          prints "found NAME HOST ADDRESS PORT" / "removed NAME"
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
      if (CFDataGetLength(data) < 16) continue;
      std::memcpy(&a, CFDataGetBytePtr(data), sizeof a);
      if (a.sin_family != AF_INET) continue;
      inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
      port = ntohs(a.sin_port);
    }
  }
  std::printf("found %s %s %s %d\n", name.c_str(), host.c_str(), address, port);
  std::fflush(stdout);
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
  } else {
    return 2;
  }
  CFRelease(mode);
  return 0;
}
