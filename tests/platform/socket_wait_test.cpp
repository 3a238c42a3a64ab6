// The wait for a readable or writable socket, the connect with a bound of
// its own, and the live socket count.
#include "platform/socket_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;
using plat::SocketReadiness;

TEST(PlatformSocketWait, ReadableOnceDataArrivesAndTimesOutBefore) {
  ConnectedPair pair;
  ASSERT_EQ(plat::WaitForSocketReady(pair.server, SocketReadiness::Readable, 30), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kTimedOut);
  ASSERT_EQ(plat::SendSocket(pair.client, "x", 1, 0), 1);
  EXPECT_EQ(plat::WaitForSocketReady(pair.server, SocketReadiness::Readable, 0), 0);
  EXPECT_EQ(plat::WaitForSocketReady(pair.client, SocketReadiness::Writable, 0), 0);
}

TEST(PlatformSocketWait, PeerCloseCountsAsReadable) {
  ConnectedPair pair;
  plat::CloseSocket(pair.client);
  pair.client = plat::kInvalidSocket;
  EXPECT_EQ(plat::WaitForSocketReady(pair.server, SocketReadiness::Readable, 0), 0);
  char byte;
  EXPECT_EQ(plat::RecvSocket(pair.server, &byte, 1, 0), 0) << "the next call reports the close";
}

TEST(PlatformSocketWait, ClosedHandleFailsAtOnce) {
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  plat::CloseSocket(socket);
  EXPECT_EQ(plat::WaitForSocketReady(socket, SocketReadiness::Readable, 0), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
}

std::atomic<bool> cancelAsked{false};
bool CancelWhenAsked() {
  if (cancelAsked.load()) plat::CancelBlockingCall();
  return false;
}

enum class Release { Close, Cancel };

void WaitAndRelease(Release release) {
  ConnectedPair pair;
  std::atomic<uint64_t> tid{0};
  std::atomic<int32_t> error{0};
  cancelAsked = false;
  std::thread waiter([&] {
    tid = CurrentThreadId();
    if (release == Release::Cancel) plat::SetBlockingHook(CancelWhenAsked);
    if (plat::WaitForSocketReady(pair.server, SocketReadiness::Readable, 0) != 0)
      error = plat::LastSocketError();
    else
      error = -1;
    plat::UnhookBlockingHook();
  });
  ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }));
  AwaitSleeping(tid);
  if (release == Release::Close) {
    plat::CloseSocket(pair.server);
    pair.server = plat::kInvalidSocket;
  } else {
    cancelAsked = true;
  }
  if (!Eventually([&] { return error.load() != 0; })) plat::SendSocket(pair.client, "x", 1, 0);
  waiter.join();
  EXPECT_EQ(error.load(), release == Release::Close ? plat::kNotSocket : plat::kInterrupted);
}

TEST(PlatformSocketWait, CloseFromAnotherThreadEndsTheWait) { WaitAndRelease(Release::Close); }
TEST(PlatformSocketWait, BlockingHookCancelsTheWait) { WaitAndRelease(Release::Cancel); }

TEST(PlatformSocketWait, BoundedConnectConnectsOrIsRefused) {
  uint16_t port = 0;
  plat::SocketHandle listener = Listener(&port);
  plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Stream);
  EXPECT_EQ(plat::ConnectSocketWithin(client, Loopback(port), 5000), 0) << plat::LastSocketError();
  plat::CloseSocket(client);
  plat::CloseSocket(listener);

  client = plat::OpenSocket(plat::SocketType::Stream);
  EXPECT_EQ(plat::ConnectSocketWithin(client, Loopback(UnusedPort(plat::SocketType::Stream)), 5000),
            plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kConnectionRefused);
  plat::CloseSocket(client);
}

// ---- Wake descriptors -------------------------------------------------------------

// The wake descriptors of the Linux table; on Windows every socket has its
// events from the start.
#ifndef _WIN32
// Descriptors of this process.
size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

struct WakeCase {
  const char* label;
  plat::SocketType type;
  // What is done with the socket (bound to a loopback port) before the
  // descriptors are counted.
  void (*use)(plat::SocketHandle socket, uint16_t port);
  // Descriptors the socket holds: its own, and a wake descriptor when a
  // wait needed one.
  size_t descriptors;
};

void NoWait(plat::SocketHandle socket, uint16_t) {
  EXPECT_EQ(plat::SetSocketOption(socket, plat::SocketOption::ReceiveTimeout, 100), 0);
  uint32_t count = 0;
  EXPECT_EQ(plat::BytesAvailable(socket, &count), 0);
}

void WaitThatTimesOut(plat::SocketHandle socket, uint16_t) {
  EXPECT_EQ(plat::WaitForSocketReady(socket, SocketReadiness::Readable, 1), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kTimedOut);
}

void DatagramToItself(plat::SocketHandle socket, uint16_t port) {
  EXPECT_EQ(plat::SendToSocket(socket, "x", 1, 0, Loopback(port)), 1);
  char byte = 0;
  plat::SocketAddress from;
  EXPECT_EQ(plat::RecvFromSocket(socket, &byte, 1, 0, &from), 1);
  WaitThatTimesOut(socket, port);
}

void ListenAndWait(plat::SocketHandle socket, uint16_t port) {
  EXPECT_EQ(plat::ListenSocket(socket, 4), 0);
  WaitThatTimesOut(socket, port);
  WaitThatTimesOut(socket, port);  // the second wait uses the first one's
}

const WakeCase kWakeCases[] = {
    {"stream socket that never waits", plat::SocketType::Stream, NoWait, 1},
    {"datagram socket that never waits", plat::SocketType::Datagram, NoWait, 1},
    {"datagram socket that receives and waits", plat::SocketType::Datagram, DatagramToItself, 1},
    {"listener that waits twice", plat::SocketType::Stream, ListenAndWait, 2},
};

TEST(PlatformSocketWait, AWakeDescriptorIsMadeOnlyForAStreamSocketThatWaits) {
  for (const WakeCase& wake : kWakeCases) {
    SCOPED_TRACE(wake.label);
    const size_t before = OpenDescriptors();
    uint16_t port = 0;
    plat::SocketHandle socket = BoundSocket(wake.type, &port);
    wake.use(socket, port);
    EXPECT_EQ(OpenDescriptors(), before + wake.descriptors);
    EXPECT_EQ(plat::CloseSocket(socket), 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}
#endif

// A close that races a socket's first wait (which makes the stream
// socket's wake descriptor, or counts the datagram socket's wait) ends the
// wait whichever comes first; a wait that missed its close would run into
// its time-out instead.
TEST(PlatformSocketWait, ACloseRacingTheFirstWaitEndsIt) {
  constexpr int kRounds = 200;
  constexpr uint32_t kMissedMs = 20000;
  for (plat::SocketType type : {plat::SocketType::Stream, plat::SocketType::Datagram}) {
    SCOPED_TRACE(type == plat::SocketType::Stream ? "stream" : "datagram");
    for (int round = 0; round < kRounds; ++round) {
      uint16_t port = 0;
      plat::SocketHandle socket = BoundSocket(type, &port);
      if (type == plat::SocketType::Stream) {
        ASSERT_EQ(plat::ListenSocket(socket, 4), 0);
      }
      std::atomic<int32_t> error{0};
      std::atomic<bool> started{false};
      std::thread waiter([&] {
        started = true;
        error =
            plat::WaitForSocketReady(socket, SocketReadiness::Readable, kMissedMs) == 0 ? -1 : plat::LastSocketError();
      });
      // The close lands about when the wait begins: before, during or after
      // its first steps.
      for (int spins = 0; spins < 100000000 && !started.load(); ++spins) std::this_thread::yield();
      EXPECT_EQ(plat::CloseSocket(socket), 0);
      waiter.join();
      ASSERT_EQ(error.load(), plat::kNotSocket) << "round " << round;
    }
  }
}

TEST(PlatformSocketWait, LiveSocketCountFollowsOpenAndClose) {
  const int64_t before = plat::LiveSocketCount();
  {
    ConnectedPair pair;
    EXPECT_EQ(plat::LiveSocketCount(), before + 2) << "the listener is closed, the two ends live";
  }
  EXPECT_EQ(plat::LiveSocketCount(), before);
}

}  // namespace
