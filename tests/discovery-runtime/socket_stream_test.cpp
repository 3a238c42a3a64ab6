#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

struct AcceptRecord {
  std::atomic<int> calls{0};
  std::atomic<int> lastNative{-1};
};

void OnAccept(CFSocketRef, CFSocketCallBackType type, CFDataRef address, const void* data, void* info) {
  auto* record = static_cast<AcceptRecord*>(info);
  if (type != kCFSocketAcceptCallBack) return;
  EXPECT_GE(CFDataGetLength(address), static_cast<CFIndex>(sizeof(sockaddr_in)));
  int native = *static_cast<const CFSocketNativeHandle*>(data);
  if (record->lastNative >= 0) close(record->lastNative);
  record->lastNative = native;
  ++record->calls;
}

// A listening CFSocket on 127.0.0.1 with a port the system chose.
CFSocketRef Listen(AcceptRecord* record, uint16_t* port) {
  CFSocketContext context{0, record, nullptr, nullptr, nullptr};
  CFSocketRef socket = CFSocketCreate(nullptr, 2, 1, 0, kCFSocketAcceptCallBack, OnAccept, &context);
  int native = CFSocketGetNative(socket);
  EXPECT_EQ(BindLoopback(native, port), 0);
  EXPECT_EQ(listen(native, 4), 0);
  return socket;
}

int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackSocketAddress(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(RuntimeSockets, AcceptCalloutRunsOnTheLoopThreadWithTheNativeSocket) {
  AcceptRecord record;
  uint16_t port = 0;
  CFHold<CFSocketRef> socket(Listen(&record, &port));
  CFHold<CFRunLoopSourceRef> source(CFSocketCreateRunLoopSource(nullptr, socket, 0));
  CFHold<CFStringRef> mode(Str("sockwell"));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
  int client = ConnectLoopback(port);
  for (int i = 0; i < 50 && record.calls == 0; ++i) CFRunLoopRunInMode(mode, 0.5, true);
  ASSERT_EQ(record.calls.load(), 1);
  // The accepted socket is a working connection.
  ASSERT_EQ(write(client, "hi", 2), 2);
  char buffer[2];
  EXPECT_EQ(read(record.lastNative, buffer, 2), 2);
  close(client);
  close(record.lastNative);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, mode);
  CFSocketInvalidate(socket);
}

TEST(RuntimeSockets, InvalidateFromAnotherThreadClosesAndStopsCallouts) {
  AcceptRecord record;
  uint16_t port = 0;
  CFSocketRef socket = Listen(&record, &port);
  int native = CFSocketGetNative(socket);
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread loopThread([&] {
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, socket, 0);
    CFStringRef mode = Str("sockwell");
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
    CFRelease(source);
    ready = true;
    for (int i = 0; i < 400 && !stop; ++i) CFRunLoopRunInMode(mode, 0.05, true);
    CFRelease(mode);
  });
  while (!ready) std::this_thread::yield();
  int first = ConnectLoopback(port);
  for (int i = 0; i < 400 && record.calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(record.calls.load(), 1);
  CFSocketInvalidate(socket);
  int callsAtInvalidate = record.calls.load();
  EXPECT_FALSE(CFSocketIsValid(socket));
  EXPECT_EQ(CFSocketGetNative(socket), -1);
  // Invalidation closed the native socket before it returned.
  EXPECT_EQ(fcntl(native, F_GETFD), -1);
  stop = true;
  loopThread.join();
  EXPECT_EQ(record.calls.load(), callsAtInvalidate);
  close(first);
  if (record.lastNative >= 0) close(record.lastNative);
  CFRelease(socket);
}

// A loopback server thread that answers one connection with the bytes it
// got, upper-cased, then closes.
class UpperServer {
 public:
  UpperServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    BindLoopback(listener_, &port);
    listen(listener_, 1);
    thread_ = std::thread([this] {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      char buffer[64];
      ssize_t n = read(c, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(toupper(buffer[i]));
      if (n > 0) write(c, buffer, static_cast<size_t>(n));
      close(c);
    });
  }
  ~UpperServer() {
    thread_.join();
    close(listener_);
  }
  uint16_t port = 0;

 private:
  int listener_;
  std::thread thread_;
};

struct StreamRecord {
  std::string received;
  int events = 0;
  bool ended = false;
};

void OnRead(CFReadStreamRef stream, CFStreamEventType type, void* info) {
  auto* record = static_cast<StreamRecord*>(info);
  record->events |= static_cast<int>(type);
  if (type == kCFStreamEventHasBytesAvailable) {
    UInt8 buffer[64];
    CFIndex n = CFReadStreamRead(stream, buffer, sizeof buffer);
    if (n > 0) record->received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  if (type == kCFStreamEventEndEncountered) record->ended = true;
}

void OnWrite(CFWriteStreamRef, CFStreamEventType, void*) {}

CFDataRef LoopbackAddress(uint16_t port) {
  sockaddr_in address = LoopbackSocketAddress(port);
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&address), sizeof address);
}

}  // namespace

namespace {

TEST(RuntimeStreams, PairToAHostExchangesBytesUntilTheEnd) {
  UpperServer server;
  CFHold<CFDataRef> address(LoopbackAddress(1));  // the pair's port replaces this one
  CFHold<CFHostRef> host(CFHostCreateWithAddress(nullptr, address));
  CFReadStreamRef readRaw = nullptr;
  CFWriteStreamRef writeRaw = nullptr;
  CFStreamCreatePairWithSocketToCFHost(nullptr, host, server.port, &readRaw, &writeRaw);
  CFHold<CFReadStreamRef> read(readRaw);
  CFHold<CFWriteStreamRef> write(writeRaw);
  ASSERT_NE(readRaw, nullptr);
  ASSERT_NE(writeRaw, nullptr);
  EXPECT_EQ(CFReadStreamGetStatus(read), kCFStreamStatusNotOpen);
  StreamRecord record;
  CFStreamClientContext context{0, &record, nullptr, nullptr, nullptr};
  CFHold<CFStringRef> mode(Str("sockwell"));
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  EXPECT_TRUE(CFReadStreamSetProperty(read, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue));
  ASSERT_TRUE(CFWriteStreamSetClient(write, 29, OnWrite, &context));
  CFWriteStreamScheduleWithRunLoop(write, loop, mode);
  ASSERT_TRUE(CFReadStreamSetClient(read, 27, OnRead, &context));
  CFReadStreamScheduleWithRunLoop(read, loop, mode);
  ASSERT_TRUE(CFWriteStreamOpen(write));
  ASSERT_TRUE(CFReadStreamOpen(read));
  for (int i = 0; i < 40 && CFReadStreamGetStatus(read) == kCFStreamStatusOpening; ++i)
    CFRunLoopRunInMode(mode, 0.5, true);
  ASSERT_EQ(CFReadStreamGetStatus(read), kCFStreamStatusOpen);
  ASSERT_EQ(CFWriteStreamGetStatus(write), kCFStreamStatusOpen);
  EXPECT_EQ(CFWriteStreamWrite(write, reinterpret_cast<const UInt8*>("hello"), 5), 5);
  for (int i = 0; i < 40 && !record.ended; ++i) CFRunLoopRunInMode(mode, 0.5, true);
  EXPECT_TRUE(record.ended);
  EXPECT_EQ(record.received, "HELLO");
  EXPECT_EQ(CFReadStreamGetStatus(read), kCFStreamStatusAtEnd);
  EXPECT_NE(record.events & kCFStreamEventOpenCompleted, 0);
  CFReadStreamUnscheduleFromRunLoop(read, loop, mode);
  CFWriteStreamUnscheduleFromRunLoop(write, loop, mode);
  CFWriteStreamClose(write);
  CFReadStreamClose(read);
  EXPECT_EQ(CFReadStreamGetStatus(read), kCFStreamStatusClosed);
}

TEST(RuntimeStreams, ARefusedConnectionIsAnErrorWithItsNumber) {
  // A port that nobody listens on: bind one, note it, close it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  BindLoopback(fd, &port);
  close(fd);

  CFHold<CFDataRef> data(LoopbackAddress(port));
  CFHold<CFHostRef> host(CFHostCreateWithAddress(nullptr, data));
  CFReadStreamRef readRaw = nullptr;
  CFWriteStreamRef writeRaw = nullptr;
  CFStreamCreatePairWithSocketToCFHost(nullptr, host, port, &readRaw, &writeRaw);
  CFHold<CFReadStreamRef> read(readRaw);
  CFHold<CFWriteStreamRef> write(writeRaw);
  ASSERT_TRUE(CFWriteStreamOpen(write));
  ASSERT_TRUE(CFReadStreamOpen(read));
  CFStreamStatus status = kCFStreamStatusOpening;
  for (int i = 0; i < 200 && status == kCFStreamStatusOpening; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status = CFWriteStreamGetStatus(write);
  }
  ASSERT_EQ(status, kCFStreamStatusError);
  CFStreamError error = CFWriteStreamGetError(write);
  EXPECT_EQ(error.domain, kCFStreamErrorDomainPOSIX);
  EXPECT_EQ(error.error, ECONNREFUSED);
  CFWriteStreamClose(write);
  CFReadStreamClose(read);
}

}  // namespace

namespace {

// A pair over a socket the caller made closes it only when told to.
TEST(RuntimeStreams, APairOverANativeSocketClosesItOnlyWhenAsked) {
  for (bool shouldClose : {false, true}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    CFReadStreamRef read = nullptr;
    CFWriteStreamRef write = nullptr;
    CFStreamCreatePairWithSocket(nullptr, fds[0], &read, &write);
    if (shouldClose) CFReadStreamSetProperty(read, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
    ASSERT_TRUE(CFReadStreamOpen(read));
    ASSERT_TRUE(CFWriteStreamOpen(write));
    EXPECT_EQ(CFReadStreamGetStatus(read), kCFStreamStatusOpen);
    EXPECT_EQ(CFWriteStreamWrite(write, reinterpret_cast<const UInt8*>("x"), 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(fds[1], &byte, 1), 1);
    CFReadStreamClose(read);
    CFWriteStreamClose(write);
    CFRelease(read);
    CFRelease(write);
    EXPECT_EQ(fcntl(fds[0], F_GETFD) == -1, shouldClose) << shouldClose;
    if (!shouldClose) close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
