// The socket table's handles at the end of their range: the supply wraps
// round to the first handle, passes over every handle still live, and never
// gives out one outside the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/socket_wait.h"
#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

bool InRange(plat::SocketHandle socket) {
  return socket >= plat::kFirstSocketHandle && socket <= plat::kLastSocketHandle;
}

// A handle that works: it binds, names its port, and is its own socket.
void ExpectWorking(plat::SocketHandle socket) {
  ASSERT_TRUE(InRange(socket)) << socket;
  EXPECT_EQ(plat::BindSocket(socket, Loopback(0)), 0) << plat::LastSocketError();
  plat::SocketAddress local;
  EXPECT_EQ(plat::GetLocalAddress(socket, &local), 0) << plat::LastSocketError();
  EXPECT_NE(plat::PortOf(local), 0);
}

// Each test moves the supply about; afterwards it goes on from where it
// stood before, so that the tests after it get no handle their own sockets
// had.
class SocketHandleRange : public testing::Test {
 protected:
  void SetUp() override {
    liveBefore_ = plat::LiveSocketCount();
    plat::SocketHandle probe = plat::OpenSocket(plat::SocketType::Datagram);
    ASSERT_NE(probe, plat::kInvalidSocket) << plat::LastSocketError();
    resumeAt_ = probe == plat::kLastSocketHandle ? plat::kFirstSocketHandle : probe + 1;
    plat::CloseSocket(probe);
  }
  void TearDown() override {
    plat::faults::SetNextSocketHandle(resumeAt_);
    EXPECT_EQ(plat::LiveSocketCount(), liveBefore_);
  }

 private:
  int64_t liveBefore_ = 0;
  plat::SocketHandle resumeAt_ = plat::kFirstSocketHandle;
};

TEST_F(SocketHandleRange, HandlesWrapToTheStartAndPassOverLiveOnes) {
  // Two long-lived sockets at the start of the range, where the supply
  // comes back to after its end.
  plat::faults::SetNextSocketHandle(plat::kFirstSocketHandle);
  plat::SocketHandle first = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SocketHandle second = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_TRUE(InRange(first) && InRange(second)) << first << " " << second;

  plat::faults::SetNextSocketHandle(plat::kLastSocketHandle - 1);
  plat::SocketHandle beforeLast = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SocketHandle last = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SocketHandle wrapped = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SocketHandle next = plat::OpenSocket(plat::SocketType::Datagram);
  EXPECT_EQ(beforeLast, plat::kLastSocketHandle - 1);
  EXPECT_EQ(last, plat::kLastSocketHandle);
  ASSERT_NE(wrapped, plat::kInvalidSocket) << plat::LastSocketError();
  ASSERT_NE(next, plat::kInvalidSocket) << plat::LastSocketError();
  const std::set<plat::SocketHandle> held = {first, second, beforeLast, last, wrapped, next};
  EXPECT_EQ(held.size(), 6u);      // none given twice
  EXPECT_LT(wrapped, first + 16);  // from the start again, past the live ones
  EXPECT_GT(next, wrapped);
  for (plat::SocketHandle socket : {beforeLast, last, wrapped, next}) ExpectWorking(socket);

  // A closed handle stays dead until the supply has gone round the whole
  // range again.
  EXPECT_EQ(plat::CloseSocket(last), 0);
  EXPECT_EQ(plat::BindSocket(last, Loopback(0)), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
  plat::SocketHandle after = plat::OpenSocket(plat::SocketType::Datagram);
  EXPECT_NE(after, last);
  EXPECT_GT(after, next);
  ExpectWorking(after);

  for (plat::SocketHandle socket : {first, second, beforeLast, wrapped, next, after})
    EXPECT_EQ(plat::CloseSocket(socket), 0);
}

TEST_F(SocketHandleRange, AStartOutsideTheRangeBeginsAtTheFirstHandle) {
  const plat::SocketHandle outside[] = {plat::kInvalidSocket, 0, 1, plat::kFirstSocketHandle - 1, INT32_MIN};
  for (plat::SocketHandle start : outside) {
    SCOPED_TRACE(start);
    plat::faults::SetNextSocketHandle(start);
    plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
    EXPECT_GE(socket, plat::kFirstSocketHandle);
    EXPECT_LT(socket, plat::kFirstSocketHandle + 16);
    ExpectWorking(socket);
    EXPECT_EQ(plat::CloseSocket(socket), 0);
  }
}

// Threads open and close sockets while the supply runs over its end: every
// handle is in range and no two live sockets ever share one.
TEST_F(SocketHandleRange, ThreadsNeverShareAHandleAcrossTheWrap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  constexpr size_t kKept = 3;  // sockets each thread holds at once
  plat::faults::SetNextSocketHandle(plat::kLastSocketHandle - kThreads * kRounds / 2);

  std::mutex lock;
  std::set<plat::SocketHandle> live;  // guarded by lock
  bool sawEnd = false;                // guarded by lock
  bool sawStart = false;              // guarded by lock
  auto work = [&] {
    std::vector<plat::SocketHandle> mine;
    for (int round = 0; round < kRounds; ++round) {
      plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
      if (socket == plat::kInvalidSocket) {
        ADD_FAILURE() << "open failed: " << plat::LastSocketError();
        break;
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(InRange(socket)) << socket;
        EXPECT_TRUE(live.insert(socket).second) << "handle " << socket << " given to two live sockets";
        sawEnd = sawEnd || socket == plat::kLastSocketHandle;
        sawStart = sawStart || socket < plat::kFirstSocketHandle + 1024;
      }
      mine.push_back(socket);
      if (mine.size() > kKept) {
        // Out of the set before the close: once closed, the handle may
        // come back to another thread.
        {
          std::lock_guard<std::mutex> guard(lock);
          live.erase(mine.front());
        }
        EXPECT_EQ(plat::CloseSocket(mine.front()), 0);
        mine.erase(mine.begin());
      }
    }
    for (plat::SocketHandle socket : mine) {
      {
        std::lock_guard<std::mutex> guard(lock);
        live.erase(socket);
      }
      EXPECT_EQ(plat::CloseSocket(socket), 0);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(sawEnd);
  EXPECT_TRUE(sawStart);
  EXPECT_TRUE(live.empty());
}

}  // namespace
