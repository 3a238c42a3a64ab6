// The wait for a readable or writable socket, the connect with a bound of
// its own, and the live socket count.
#include "platform/socket_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(PlatformSocketWait, LiveSocketCountFollowsOpenAndClose) {
  const int64_t before = plat::LiveSocketCount();
  {
    ConnectedPair pair;
    EXPECT_EQ(plat::LiveSocketCount(), before + 2) << "the listener is closed, the two ends live";
  }
  EXPECT_EQ(plat::LiveSocketCount(), before);
}

}  // namespace
