#include "platform/fault_injection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/blocks.h"
#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

// Every test leaves the faults disarmed, whatever it asserted.
class PlatformFaults : public testing::Test {
 protected:
  void TearDown() override { plat::faults::ResetFaults(); }
};

// ---- Allocations -----------------------------------------------------------------

// One counted allocation each; true when it succeeded. Whatever it made is
// freed again.
struct AllocationCase {
  const char* label;
  bool (*allocate)();
};

bool Freed(plat::BlockHandle block) {
  plat::FreeBlock(block);
  return block != nullptr;
}

bool GrowBeyondCapacity() {
  plat::BlockHandle block = plat::AllocBlock(16);
  if (block == nullptr) return false;
  std::memcpy(plat::LockBlock(block), "sixteen bytes ok", 16);
  plat::UnlockBlock(block);
  const int64_t before = plat::faults::AllocationCount();
  plat::BlockHandle grown = plat::ReAllocBlock(block, 1 << 20);
  EXPECT_EQ(plat::faults::AllocationCount(), before + 1);
  if (grown == nullptr) {
    // The failed growth left the old block whole.
    EXPECT_EQ(plat::BlockSize(block), 16u);
    EXPECT_EQ(std::memcmp(plat::LockBlock(block), "sixteen bytes ok", 16), 0);
    plat::UnlockBlock(block);
  }
  plat::FreeBlock(grown != nullptr ? grown : block);
  return grown != nullptr;
}

const AllocationCase kAllocationCases[] = {
    {"AllocBlock", [] { return Freed(plat::AllocBlock(100)); }},
    {"AllocBlockUnfilled", [] { return Freed(plat::AllocBlockUnfilled(100)); }},
    {"ReAllocBlock of null", [] { return Freed(plat::ReAllocBlock(nullptr, 100)); }},
    {"AllocFixed",
     [] {
       void* memory = plat::AllocFixed(100);
       plat::FreeFixed(memory);
       return memory != nullptr;
     }},
};

TEST_F(PlatformFaults, NthAllocationOfEachKindFailsOnceAndIsCounted) {
  const int64_t blocksBefore = plat::LiveBlockCount();
  for (const AllocationCase& c : kAllocationCases) {
    SCOPED_TRACE(c.label);
    const int64_t before = plat::faults::AllocationCount();
    EXPECT_TRUE(c.allocate());
    EXPECT_EQ(plat::faults::AllocationCount(), before + 1);  // one step each
    plat::faults::FailNthAllocation(3);
    EXPECT_TRUE(c.allocate());
    EXPECT_TRUE(c.allocate());
    EXPECT_FALSE(c.allocate());
    EXPECT_TRUE(c.allocate());  // only that one
  }
  EXPECT_EQ(plat::LiveBlockCount(), blocksBefore);
}

TEST_F(PlatformFaults, GrowthBeyondCapacityIsAnAllocationThatCanFail) {
  plat::faults::FailNthAllocation(2);  // the AllocBlock inside is the first
  EXPECT_FALSE(GrowBeyondCapacity());
  EXPECT_TRUE(GrowBeyondCapacity());
}

TEST_F(PlatformFaults, ResizesWithinCapacityAreNotAllocations) {
  plat::BlockHandle block = plat::AllocBlock(1000);
  ASSERT_NE(block, nullptr);
  const int64_t before = plat::faults::AllocationCount();
  plat::faults::FailNthAllocation(1);
  EXPECT_EQ(plat::ReAllocBlock(block, 10), block);    // shrink
  EXPECT_EQ(plat::ReAllocBlock(block, 1000), block);  // growth back into the capacity
  EXPECT_EQ(plat::faults::AllocationCount(), before);
  plat::faults::ResetFaults();
  plat::FreeBlock(block);
}

TEST_F(PlatformFaults, FaultFiresExactlyOnceAmongRacingThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::atomic<int> failures{0};
  plat::faults::FailNthAllocation(kThreads * kEach / 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        plat::BlockHandle block = plat::AllocBlock(32);
        if (block == nullptr) failures.fetch_add(1);
        plat::FreeBlock(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(PlatformFaults, ResetDisarmsAndCountsGoOn) {
  plat::faults::FailNthAllocation(1);
  plat::faults::FailNthSocketCall(1);
  plat::faults::FailSocketStart(true);
  const int64_t allocations = plat::faults::AllocationCount();
  plat::faults::ResetFaults();
  EXPECT_TRUE(Freed(plat::AllocBlock(1)));
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
  EXPECT_NE(socket, plat::kInvalidSocket);
  EXPECT_EQ(plat::CloseSocket(socket), 0);
  uint16_t granted = 0;
  EXPECT_EQ(plat::StartSockets(0x0101, &granted), 0);
  EXPECT_EQ(plat::StopSockets(), 0);
  EXPECT_EQ(plat::faults::AllocationCount(), allocations + 1);
}

// ---- Socket calls ------------------------------------------------------------------

// The sockets a socket call works on, made before the fault is armed so
// that the call under test is the only counted step.
struct Scene {
  Scene() {
    plat::SetNonBlocking(pair.server, true);
    plat::SetNonBlocking(datagram, true);
    EXPECT_EQ(plat::BindSocket(bound, Loopback(0)), 0);
    // A client waits, so an accept that is not failed returns at once.
    EXPECT_EQ(plat::ConnectSocket(pending, Loopback(listenerPort)), 0);
  }
  ~Scene() {
    for (plat::SocketHandle socket : {listener, pending, datagram, fresh, bound, opened})
      if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  ConnectedPair pair;  // the server end is non-blocking and has nothing to read
  uint16_t listenerPort = 0;
  plat::SocketHandle listener = Listener(&listenerPort);
  plat::SocketHandle pending = plat::OpenSocket(plat::SocketType::Stream);
  uint16_t datagramPort = 0;
  plat::SocketHandle datagram = BoundSocket(plat::SocketType::Datagram, &datagramPort);  // non-blocking
  plat::SocketHandle fresh = plat::OpenSocket(plat::SocketType::Stream);
  plat::SocketHandle bound = plat::OpenSocket(plat::SocketType::Stream);
  plat::SocketHandle opened = plat::kInvalidSocket;  // what OpenSocket or AcceptSocket made
};

// One socket call; true when it failed.
struct SocketCase {
  const char* label;
  bool (*call)(Scene& scene);
};

char buffer[256];
plat::HostEntry entry;
bool Failed(int32_t result) { return result == plat::kSocketError; }

const SocketCase kSocketCases[] = {
    {"OpenSocket",
     [](Scene& s) {
       s.opened = plat::OpenSocket(plat::SocketType::Stream);
       return s.opened == plat::kInvalidSocket;
     }},
    {"BindSocket", [](Scene& s) { return Failed(plat::BindSocket(s.fresh, Loopback(0))); }},
    {"ListenSocket", [](Scene& s) { return Failed(plat::ListenSocket(s.bound, 4)); }},
    {"AcceptSocket",
     [](Scene& s) {
       s.opened = plat::AcceptSocket(s.listener, nullptr);
       return s.opened == plat::kInvalidSocket;
     }},
    {"ConnectSocket", [](Scene& s) { return Failed(plat::ConnectSocket(s.fresh, Loopback(s.listenerPort))); }},
    {"ShutdownSocket", [](Scene& s) { return Failed(plat::ShutdownSocket(s.pair.client, plat::ShutdownHow::Send)); }},
    {"SendSocket", [](Scene& s) { return Failed(plat::SendSocket(s.pair.client, "x", 1, 0)); }},
    {"RecvSocket",
     [](Scene& s) {
       return Failed(plat::RecvSocket(s.pair.server, buffer, sizeof buffer, 0)) &&
              plat::LastSocketError() != plat::kWouldBlock;
     }},
    {"RecvSocket peek",
     [](Scene& s) {
       return Failed(plat::RecvSocket(s.pair.server, buffer, sizeof buffer, plat::kMessagePeek)) &&
              plat::LastSocketError() != plat::kWouldBlock;
     }},
    {"SendToSocket",
     [](Scene& s) { return Failed(plat::SendToSocket(s.datagram, "x", 1, 0, Loopback(s.datagramPort))); }},
    {"RecvFromSocket",
     [](Scene& s) {
       plat::SocketAddress from;
       return Failed(plat::RecvFromSocket(s.datagram, buffer, sizeof buffer, 0, &from)) &&
              plat::LastSocketError() != plat::kWouldBlock;
     }},
    {"SetSocketOption",
     [](Scene& s) { return Failed(plat::SetSocketOption(s.fresh, plat::SocketOption::KeepAlive, 1)); }},
    {"GetSocketOption",
     [](Scene& s) {
       int32_t value = 0;
       return Failed(plat::GetSocketOption(s.fresh, plat::SocketOption::KeepAlive, &value));
     }},
    {"SetSocketLinger", [](Scene& s) { return Failed(plat::SetSocketLinger(s.fresh, true, 1)); }},
    {"BytesAvailable",
     [](Scene& s) {
       uint32_t count = 0;
       return Failed(plat::BytesAvailable(s.pair.server, &count));
     }},
    {"SetNonBlocking", [](Scene& s) { return Failed(plat::SetNonBlocking(s.fresh, true)); }},
    {"GetPeerAddress",
     [](Scene& s) {
       plat::SocketAddress peer;
       return Failed(plat::GetPeerAddress(s.pair.client, &peer));
     }},
    {"GetLocalAddress",
     [](Scene& s) {
       plat::SocketAddress local;
       return Failed(plat::GetLocalAddress(s.listener, &local));
     }},
    {"GetLocalHostName", [](Scene&) { return Failed(plat::GetLocalHostName(buffer, sizeof buffer)); }},
    {"ResolveHostName", [](Scene&) { return !plat::ResolveHostName("localhost", &entry); }},
    {"ResolveHostAddress", [](Scene&) { return !plat::ResolveHostAddress(plat::ParseAddress("127.0.0.1"), &entry); }},
};

TEST_F(PlatformFaults, EachSocketCallIsOneStepAndFailsWithTheArmedError) {
  for (const SocketCase& c : kSocketCases) {
    SCOPED_TRACE(c.label);
    {
      // The call on its own, unarmed, counts as exactly one step.
      Scene scene;
      const int64_t before = plat::faults::SocketCallCount();
      c.call(scene);
      EXPECT_EQ(plat::faults::SocketCallCount(), before + 1);
    }
    {
      Scene scene;
      plat::faults::FailNthSocketCall(1, plat::kNetworkDown);
      EXPECT_TRUE(c.call(scene));
      EXPECT_EQ(plat::LastSocketError(), plat::kNetworkDown);
    }
    {
      // Disarmed by firing: the same call in a fresh scene goes through.
      Scene scene;
      EXPECT_FALSE(c.call(scene)) << plat::LastSocketError();
    }
  }
}

TEST_F(PlatformFaults, LocalHostLookupIsOneStep) {
  // The empty name looks the local host's name up first; that is part of
  // the one call, whether the name resolves here or not.
  const int64_t before = plat::faults::SocketCallCount();
  plat::ResolveHostName("", &entry);
  EXPECT_EQ(plat::faults::SocketCallCount(), before + 1);
}

TEST_F(PlatformFaults, OnlyTheNthSocketCallFailsWithTheDefaultError) {
  plat::faults::FailNthSocketCall(3);
  plat::SocketHandle first = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SocketHandle second = plat::OpenSocket(plat::SocketType::Datagram);
  EXPECT_EQ(plat::OpenSocket(plat::SocketType::Datagram), plat::kInvalidSocket);
  EXPECT_EQ(plat::LastSocketError(), plat::kNoBufferSpace);
  plat::SocketHandle fourth = plat::OpenSocket(plat::SocketType::Datagram);
  for (plat::SocketHandle socket : {first, second, fourth}) {
    EXPECT_NE(socket, plat::kInvalidSocket);
    EXPECT_EQ(plat::CloseSocket(socket), 0);
  }
}

TEST_F(PlatformFaults, CloseAndPureConversionsAreNotSocketCalls) {
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_NE(socket, plat::kInvalidSocket);
  plat::faults::FailNthSocketCall(1);
  const int64_t before = plat::faults::SocketCallCount();
  EXPECT_EQ(plat::CloseSocket(socket), 0);  // a failed close would leak the socket
  char text[16];
  plat::FormatAddress(plat::ParseAddress("127.0.0.1"), text);
  EXPECT_STREQ(text, "127.0.0.1");
  plat::SetLastSocketError(0);
  EXPECT_EQ(plat::LastSocketError(), 0);
  EXPECT_EQ(plat::faults::SocketCallCount(), before);
}

TEST_F(PlatformFaults, SocketStartFailsAsWithoutWinSockUntilCleared) {
  plat::faults::FailSocketStart(true);
  uint16_t granted = 0;
  EXPECT_EQ(plat::StartSockets(0x0101, &granted), plat::kSystemNotReady);
  EXPECT_EQ(plat::StartSockets(0x0101, &granted), plat::kSystemNotReady);
  EXPECT_EQ(plat::StopSockets(), plat::kNotInitialised);  // no start was counted
  plat::faults::FailSocketStart(false);
  EXPECT_EQ(plat::StartSockets(0x0101, &granted), 0);
  EXPECT_EQ(granted, 0x0101);
  EXPECT_EQ(plat::StopSockets(), 0);
}

}  // namespace
