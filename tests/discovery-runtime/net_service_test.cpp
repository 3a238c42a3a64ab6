// Net services and browsers over the in-process engine: no network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

class NetServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { UseSettings("[SOFTWARE\\Sockwell\\Discovery Runtime]\nEngine=fake\n"); }
};

struct Registration {
  int calls = 0;
  SInt32 error = 1;
};

void OnRegistered(CFNetServiceRef, CFStreamError* error, void* info) {
  auto* r = static_cast<Registration*>(info);
  ++r->calls;
  r->error = error->error;
}

CFNetServiceRef Announce(const char* name, SInt32 port, Registration* record, CFStringRef mode) {
  CFHold<CFStringRef> domain(Str("")), type(Str("_sockwell._tcp")), text(Str(name));
  CFNetServiceRef service = CFNetServiceCreate(nullptr, domain, type, text, port);
  CFNetServiceClientContext context{0, record, nullptr, nullptr, nullptr};
  EXPECT_TRUE(CFNetServiceSetClient(service, OnRegistered, &context));
  CFNetServiceScheduleWithRunLoop(service, CFRunLoopGetCurrent(), mode);
  CFStreamError error{};
  EXPECT_TRUE(CFNetServiceRegisterWithOptions(service, 0, &error));
  for (int i = 0; i < 40 && record->calls == 0; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  return service;
}

void Withdraw(CFNetServiceRef service, CFStringRef mode) {
  CFNetServiceUnscheduleFromRunLoop(service, CFRunLoopGetCurrent(), mode);
  CFNetServiceSetClient(service, nullptr, nullptr);
  CFNetServiceCancel(service);
  CFRelease(service);
}

struct Found {
  std::string name;
  std::string domain;
  std::string host;
  uint32_t address = 0;
  uint16_t port = 0;
  CFOptionFlags flags = 0;
};

struct BrowseRecord {
  std::vector<Found> items;
  bool done = false;
  CFMutableArrayRef kept = nullptr;
};

// Does what a browse callback of the command library does: resolve with a
// time-out of 0 inside the callback and read what is known.
void OnBrowse(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef item, CFStreamError*, void* info) {
  auto* record = static_cast<BrowseRecord*>(info);
  auto service = static_cast<CFNetServiceRef>(const_cast<void*>(item));
  Found found;
  found.flags = flags;
  found.name = TextOf(CFNetServiceGetName(service));
  found.domain = TextOf(CFNetServiceGetDomain(service));
  if ((flags & kCFNetServiceFlagRemove) == 0) {
    CFStreamError error{};
    CFNetServiceResolveWithTimeout(service, 0, &error);
    if (CFStringRef host = CFNetServiceGetTargetHost(service)) found.host = TextOf(host);
    if (CFArrayRef addresses = CFNetServiceGetAddressing(service)) {
      for (CFIndex i = 0; i < CFArrayGetCount(addresses); ++i) {
        auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
        sockaddr_in a{};
        if (!Ipv4AddressOf(data, &a)) continue;
        found.address = a.sin_addr.s_addr;
        found.port = ntohs(a.sin_port);
      }
    }
    if (record->kept != nullptr) CFArrayAppendValue(record->kept, service);
  }
  record->items.push_back(found);
  record->done = (flags & kCFNetServiceFlagMoreComing) == 0;
}

CFNetServiceBrowserRef StartBrowse(BrowseRecord* record, CFStringRef mode) {
  CFNetServiceClientContext context{0, record, nullptr, nullptr, nullptr};
  CFNetServiceBrowserRef browser = CFNetServiceBrowserCreate(nullptr, OnBrowse, &context);
  CFNetServiceBrowserScheduleWithRunLoop(browser, CFRunLoopGetCurrent(), mode);
  CFHold<CFStringRef> domain(Str("")), type(Str("_sockwell._tcp"));
  CFStreamError error{};
  EXPECT_TRUE(CFNetServiceBrowserSearchForServices(browser, domain, type, &error));
  return browser;
}

void EndBrowse(CFNetServiceBrowserRef browser, CFStringRef mode) {
  CFNetServiceBrowserUnscheduleFromRunLoop(browser, CFRunLoopGetCurrent(), mode);
  CFNetServiceBrowserInvalidate(browser);
  CFStreamError error{};
  CFNetServiceBrowserStopSearch(browser, &error);
  CFRelease(browser);
}

TEST_F(NetServiceTest, RegisteredServiceIsBrowsedAndResolvedInsideTheCallback) {
  CFHold<CFStringRef> mode(Str("sockwell"));
  Registration registration;
  CFNetServiceRef service = Announce("printer", 4242, &registration, mode);
  ASSERT_EQ(registration.calls, 1);
  EXPECT_EQ(registration.error, 0);

  BrowseRecord record;
  CFNetServiceBrowserRef browser = StartBrowse(&record, mode);
  for (int i = 0; i < 8 && !record.done; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  EndBrowse(browser, mode);
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].name, "printer");
  EXPECT_EQ(record.items[0].domain, "local.");
  EXPECT_EQ(record.items[0].host, "fake-host.local.");
  EXPECT_EQ(record.items[0].address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(record.items[0].port, 4242);
  Withdraw(service, mode);
}

TEST_F(NetServiceTest, BrowsedServiceOutlivesItsBrowserAndWithdrawalIsARemoval) {
  CFHold<CFStringRef> mode(Str("sockwell"));
  Registration registration;
  CFNetServiceRef service = Announce("kept", 5000, &registration, mode);
  BrowseRecord record;
  record.kept = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFNetServiceBrowserRef browser = StartBrowse(&record, mode);
  for (int i = 0; i < 8 && !record.done; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  ASSERT_EQ(CFArrayGetCount(record.kept), 1);

  // Withdrawing the registration reaches the still running browse.
  Withdraw(service, mode);
  for (int i = 0; i < 8 && record.items.size() < 2; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  ASSERT_EQ(record.items.size(), 2u);
  EXPECT_NE(record.items[1].flags & kCFNetServiceFlagRemove, 0u);
  EXPECT_EQ(record.items[1].name, "kept");
  EndBrowse(browser, mode);

  // The found object still answers after its browser is gone; with the
  // service withdrawn a resolve without a client fails within its time-out.
  auto found = static_cast<CFNetServiceRef>(const_cast<void*>(CFArrayGetValueAtIndex(record.kept, 0)));
  EXPECT_EQ(TextOf(CFNetServiceGetName(found)), "kept");
  CFStreamError error{};
  CFNetServiceSetClient(found, nullptr, nullptr);
  // What browsing learned still answers a resolve of time-out 0.
  EXPECT_TRUE(CFNetServiceResolveWithTimeout(found, 0, &error));
  CFRelease(record.kept);
}

TEST_F(NetServiceTest, ResolveWithoutAClientIsBoundedByItsTimeOut) {
  CFHold<CFStringRef> domain(Str("local.")), type(Str("_sockwell._tcp.")), name(Str("nobody"));
  CFHold<CFNetServiceRef> service(CFNetServiceCreate(nullptr, domain, type, name, 0));
  CFStreamError error{};
  EXPECT_FALSE(CFNetServiceResolveWithTimeout(service, 0.2, &error));
  EXPECT_EQ(error.domain, kCFStreamErrorDomainNetServices);
  EXPECT_EQ(error.error, kCFNetServicesErrorTimeout);
  EXPECT_FALSE(CFNetServiceResolveWithTimeout(service, 0, &error));
  EXPECT_EQ(CFNetServiceGetAddressing(service), nullptr);
  EXPECT_EQ(CFNetServiceGetTargetHost(service), nullptr);
}

TEST_F(NetServiceTest, ASecondRegistrationOfTheSameNameIsRenamed) {
  CFHold<CFStringRef> mode(Str("sockwell"));
  Registration first, second;
  CFNetServiceRef a = Announce("twin", 6000, &first, mode);
  CFNetServiceRef b = Announce("twin", 6001, &second, mode);
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(TextOf(CFNetServiceGetName(a)), "twin");
  EXPECT_EQ(TextOf(CFNetServiceGetName(b)), "twin (2)");
  Withdraw(b, mode);
  Withdraw(a, mode);
}

TEST_F(NetServiceTest, RegistrationWithoutAClientAnswersItself) {
  CFHold<CFStringRef> domain(Str("")), type(Str("_sockwell._tcp")), name(Str("plain"));
  CFNetServiceRef service = CFNetServiceCreate(nullptr, domain, type, name, 7000);
  CFStreamError error{};
  EXPECT_TRUE(CFNetServiceRegisterWithOptions(service, 0, &error));
  CFHold<CFNetServiceRef> other(CFNetServiceCreate(nullptr, domain, type, name, 0));
  // A port of 0 cannot be announced.
  EXPECT_FALSE(CFNetServiceRegisterWithOptions(other, 0, &error));
  EXPECT_EQ(error.error, kCFNetServicesErrorBadArgument);
  CFNetServiceCancel(service);
  CFRelease(service);
}

struct ResolveRecord {
  int calls = 0;
  SInt32 error = 1;
  CFIndex addresses = 0;
};

void OnResolved(CFNetServiceRef service, CFStreamError* error, void* info) {
  auto* r = static_cast<ResolveRecord*>(info);
  ++r->calls;
  r->error = error->error;
  CFArrayRef addressing = CFNetServiceGetAddressing(service);
  r->addresses = addressing != nullptr ? CFArrayGetCount(addressing) : 0;
}

TEST_F(NetServiceTest, ResolveWithAClientAnswersThroughTheRunLoop) {
  CFHold<CFStringRef> mode(Str("sockwell"));
  Registration registration;
  CFNetServiceRef announced = Announce("async", 8080, &registration, mode);
  CFHold<CFStringRef> domain(Str("")), type(Str("_sockwell._tcp")), name(Str("async"));
  CFHold<CFNetServiceRef> service(CFNetServiceCreate(nullptr, domain, type, name, 0));
  ResolveRecord record;
  CFNetServiceClientContext context{0, &record, nullptr, nullptr, nullptr};
  ASSERT_TRUE(CFNetServiceSetClient(service, OnResolved, &context));
  CFNetServiceScheduleWithRunLoop(service, CFRunLoopGetCurrent(), mode);
  CFStreamError error{};
  ASSERT_TRUE(CFNetServiceResolveWithTimeout(service, 5, &error));
  for (int i = 0; i < 40 && record.calls == 0; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.addresses, 1);
  CFNetServiceUnscheduleFromRunLoop(service, CFRunLoopGetCurrent(), mode);
  CFNetServiceSetClient(service, nullptr, nullptr);
  CFNetServiceCancel(service);
  Withdraw(announced, mode);
}

// A registration on a thread of its own, as a net-service server does,
// while the main thread browses: each thread's callouts run on its own loop.
TEST_F(NetServiceTest, ThreadsRegisterAndBrowseOnTheirOwnLoops) {
  std::atomic<bool> registered{false};
  std::atomic<bool> stop{false};
  std::thread server([&] {
    CFStringRef mode = Str("sockwell");
    Registration record;
    CFNetServiceRef service = Announce("threaded", 9000, &record, mode);
    registered = record.calls == 1 && record.error == 0;
    for (int i = 0; i < 200 && !stop; ++i) CFRunLoopRunInMode(mode, 0.05, true);
    Withdraw(service, mode);
    CFRelease(mode);
  });
  for (int i = 0; i < 400 && !registered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(registered);
  CFHold<CFStringRef> mode(Str("sockwell"));
  BrowseRecord record;
  CFNetServiceBrowserRef browser = StartBrowse(&record, mode);
  for (int i = 0; i < 8 && !record.done; ++i) CFRunLoopRunInMode(mode, 0.25, true);
  EndBrowse(browser, mode);
  stop = true;
  server.join();
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].name, "threaded");
  EXPECT_EQ(record.items[0].port, 9000);
}

TEST_F(NetServiceTest, StreamsToAServiceConnectToItsAddress) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  ASSERT_EQ(BindLoopback(listener, &port), 0);
  listen(listener, 1);
  CFHold<CFStringRef> mode(Str("sockwell"));
  Registration registration;
  CFNetServiceRef service = Announce("echo", port, &registration, mode);

  CFHold<CFStringRef> domain(Str("")), type(Str("_sockwell._tcp")), name(Str("echo"));
  CFHold<CFNetServiceRef> remote(CFNetServiceCreate(nullptr, domain, type, name, 0));
  CFReadStreamRef readRaw = nullptr;
  CFWriteStreamRef writeRaw = nullptr;
  CFStreamCreatePairWithSocketToNetService(nullptr, remote, &readRaw, &writeRaw);
  CFHold<CFReadStreamRef> read(readRaw);
  CFHold<CFWriteStreamRef> write(writeRaw);
  ASSERT_TRUE(CFWriteStreamOpen(write));
  ASSERT_TRUE(CFReadStreamOpen(read));
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(CFWriteStreamWrite(write, reinterpret_cast<const UInt8*>("ping"), 4), 4);
  char buffer[4];
  EXPECT_EQ(::read(accepted, buffer, 4), 4);
  CFTypeRef property = CFReadStreamCopyProperty(read, kCFStreamPropertySocketRemoteNetService);
  EXPECT_EQ(property, remote.get());
  CFRelease(property);
  CFWriteStreamClose(write);
  CFReadStreamClose(read);
  close(accepted);
  close(listener);
  Withdraw(service, mode);
}

}  // namespace
