#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

// ---- Releasing blocked calls ---------------------------------------------------

// Read by the hook on the blocked thread, written by the test's main thread.
std::atomic<bool> cancelAsked{false};

bool CancelWhenAsked() {
  if (cancelAsked.load()) plat::CancelBlockingCall();
  return false;
}

// The sockets a blocked call can wait on.
struct Scene {
  uint16_t port = 0;
  plat::SocketHandle listener = Listener(&port);
  ConnectedPair pair;
  plat::SocketHandle latecomer = plat::kInvalidSocket;
  uint16_t datagramPort = 0;
  plat::SocketHandle datagram = BoundSocket(plat::SocketType::Datagram, &datagramPort);
  ~Scene() {
    plat::CloseSocket(listener);
    plat::CloseSocket(latecomer);
    plat::CloseSocket(datagram);
  }
};

struct BlockedCall {
  const char* label;
  plat::SocketHandle (*target)(Scene&);
  // The blocking call: 0 when it succeeded, otherwise kSocketError.
  int32_t (*call)(plat::SocketHandle);
  // Makes the next attempt of the call succeed.
  void (*satisfy)(Scene&);
};

const BlockedCall kBlockedCalls[] = {
    {"accept", [](Scene& s) { return s.listener; },
     [](plat::SocketHandle listener) {
       plat::SocketHandle accepted = plat::AcceptSocket(listener, nullptr);
       if (accepted == plat::kInvalidSocket) return plat::kSocketError;
       plat::CloseSocket(accepted);
       return 0;
     },
     [](Scene& s) {
       s.latecomer = plat::OpenSocket(plat::SocketType::Stream);
       EXPECT_EQ(plat::ConnectSocket(s.latecomer, Loopback(s.port)), 0);
     }},
    {"recv", [](Scene& s) { return s.pair.server; },
     [](plat::SocketHandle socket) {
       char byte;
       return plat::RecvSocket(socket, &byte, 1, 0) == 1 ? 0 : plat::kSocketError;
     },
     [](Scene& s) { EXPECT_EQ(plat::SendSocket(s.pair.client, "x", 1, 0), 1); }},
    {"recvfrom", [](Scene& s) { return s.datagram; },
     [](plat::SocketHandle socket) {
       char byte;
       plat::SocketAddress from;
       return plat::RecvFromSocket(socket, &byte, 1, 0, &from) == 1 ? 0 : plat::kSocketError;
     },
     [](Scene& s) {
       plat::SocketHandle sender = plat::OpenSocket(plat::SocketType::Datagram);
       EXPECT_EQ(plat::SendToSocket(sender, "x", 1, 0, Loopback(s.datagramPort)), 1);
       plat::CloseSocket(sender);
     }},
};

enum class Release { Close, Cancel };

void BlockAndRelease(const BlockedCall& blocked, Release release) {
  SCOPED_TRACE(std::string(blocked.label) + (release == Release::Close ? " released by close" : " cancelled"));
  Scene scene;
  const plat::SocketHandle target = blocked.target(scene);
  std::atomic<uint64_t> tid{0};
  std::atomic<bool> firstDone{false}, satisfied{false};
  int32_t firstError = 0, secondResult = 0;
  cancelAsked = false;

  std::thread waiter([&] {
    tid = CurrentThreadId();
    if (release == Release::Cancel) plat::SetBlockingHook(CancelWhenAsked);
    firstError = blocked.call(target) == 0 ? 0 : plat::LastSocketError();
    cancelAsked = false;
    firstDone = true;
    if (release == Release::Cancel && Eventually([&] { return satisfied.load(); })) secondResult = blocked.call(target);
    plat::UnhookBlockingHook();
  });
  ASSERT_TRUE(Eventually([&] { return tid.load() != 0; }));
  AwaitSleeping(tid);
  if (release == Release::Close) {
    EXPECT_EQ(plat::CloseSocket(target), 0);
  } else {
    cancelAsked = true;
  }
  if (!Eventually([&] { return firstDone.load(); })) {
    ADD_FAILURE() << "the call stayed blocked";
    blocked.satisfy(scene);  // lets it return, so that the test ends
  }
  if (release == Release::Cancel) {
    // A cancelled call leaves the socket as it was: the next call works.
    blocked.satisfy(scene);
    satisfied = true;
  }
  waiter.join();
  if (release == Release::Close) {
    EXPECT_EQ(firstError, plat::kNotSocket);
  } else {
    EXPECT_EQ(firstError, plat::kInterrupted);
    EXPECT_EQ(secondResult, 0) << plat::LastSocketError();
  }
}

TEST(PlatformBlocking, CloseFromAnotherThreadReleasesABlockedCall) {
  for (const BlockedCall& blocked : kBlockedCalls) BlockAndRelease(blocked, Release::Close);
}

TEST(PlatformBlocking, HookCancelReleasesABlockedCall) {
  for (const BlockedCall& blocked : kBlockedCalls) BlockAndRelease(blocked, Release::Cancel);
}

TEST(PlatformBlocking, CancelOutsideABlockingCallIsRefused) {
  EXPECT_EQ(plat::CancelBlockingCall(), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kInvalidArgument);
  EXPECT_EQ(plat::SetBlockingHook(CancelWhenAsked), nullptr);
  EXPECT_EQ(plat::SetBlockingHook(nullptr), &CancelWhenAsked);
  EXPECT_FALSE(plat::DispatchThreadMessage());
}

// ---- Sending -----------------------------------------------------------------------

TEST(PlatformBlocking, LargeSendToASlowReaderSendsEveryByte) {
  constexpr int32_t kTotal = 6 << 20;
  ConnectedPair pair;
  // Small buffers force the send through many partial writes and waits.
  ASSERT_EQ(plat::SetSocketOption(pair.client, plat::SocketOption::SendBuffer, 16384), 0);
  ASSERT_EQ(plat::SetSocketOption(pair.server, plat::SocketOption::ReceiveBuffer, 16384), 0);
  std::vector<unsigned char> data(kTotal);
  for (int32_t i = 0; i < kTotal; ++i) data[i] = static_cast<unsigned char>(i * 7 % 251);

  int32_t received = 0;
  bool intact = true;
  std::thread reader([&] {
    std::vector<unsigned char> chunk(8192);
    for (int reads = 0; received < kTotal && reads < kTotal; ++reads) {
      int32_t count = plat::RecvSocket(pair.server, chunk.data(), static_cast<int32_t>(chunk.size()), 0);
      if (count <= 0) break;
      for (int32_t i = 0; i < count; ++i) intact = intact && chunk[i] == data[received + i];
      received += count;
      if (reads % 8 == 0) plat::SleepMilliseconds(1);
    }
  });
  EXPECT_EQ(plat::SendSocket(pair.client, data.data(), kTotal, 0), kTotal) << plat::LastSocketError();
  reader.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(intact);
}

TEST(PlatformBlocking, SendToAClosedPeerFailsWithoutSigpipe) {
  testsupport::DefaultBrokenPipeSignal();  // a SIGPIPE would end the test process
  ConnectedPair pair;
  ASSERT_EQ(plat::CloseSocket(pair.server), 0);
  std::vector<char> data(65536, 'x');
  int32_t result = 0;
  for (int attempt = 0; attempt < 1000 && result != plat::kSocketError; ++attempt) {
    result = plat::SendSocket(pair.client, data.data(), static_cast<int32_t>(data.size()), 0);
    if (result != plat::kSocketError) plat::SleepMilliseconds(1);
  }
  ASSERT_EQ(result, plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kConnectionReset);
}

}  // namespace

namespace {

// A blocking socket without a send time-out: SendSocketNow takes what the
// system takes and returns, where a blocking send would wait for a reader
// that never comes.
TEST(PlatformBlocking, SendNowTakesWhatTheSystemTakesWithoutWaiting) {
  testsupport::DefaultBrokenPipeSignal();  // a SIGPIPE would end the test process
  ConnectedPair pair;
  ASSERT_EQ(plat::SendSocketNow(pair.client, "hello", 5), 5);
  char small[8] = {};
  ASSERT_EQ(plat::RecvSocket(pair.server, small, 5, 0), 5);
  EXPECT_EQ(std::memcmp(small, "hello", 5), 0);

  // The server never reads: the system's buffers fill, and a send then
  // takes part of its bytes, and after that none.
  std::vector<char> data(1 << 20, 'y');
  const auto size = static_cast<int32_t>(data.size());
  int32_t taken = 0;
  int attempt = 0;
  for (; attempt < 256; ++attempt) {
    taken = plat::SendSocketNow(pair.client, data.data(), size);
    if (taken != size) break;
  }
  ASSERT_LT(attempt, 256) << "the system took every megabyte";
  if (taken != plat::kSocketError) {
    EXPECT_GE(taken, 0);
    taken = plat::SendSocketNow(pair.client, data.data(), size);
  }
  ASSERT_EQ(taken, plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kWouldBlock);
  EXPECT_EQ(plat::SendSocketNow(pair.client, data.data(), 0), 0);

  // A peer that is gone is a failure of the call, without SIGPIPE.
  ASSERT_EQ(plat::CloseSocket(pair.server), 0);
  pair.server = plat::kInvalidSocket;
  int32_t result = 0;
  for (attempt = 0; attempt < 1000 && result != plat::kSocketError; ++attempt) {
    result = plat::SendSocketNow(pair.client, data.data(), size);
    if (result != plat::kSocketError) plat::SleepMilliseconds(1);
  }
  ASSERT_EQ(result, plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kConnectionReset);
}

TEST(PlatformBlocking, SendNowRefusesWhatIsNotAConnectedStream) {
  uint16_t port = 0;
  const plat::SocketHandle datagram = BoundSocket(plat::SocketType::Datagram, &port);
  EXPECT_EQ(plat::SendSocketNow(datagram, "x", 1), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotConnected);
  ASSERT_EQ(plat::CloseSocket(datagram), 0);
  EXPECT_EQ(plat::SendSocketNow(datagram, "x", 1), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
}

}  // namespace
