// Loopback sockets for the socket tests. Everything here talks to
// 127.0.0.1 only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sockets.h"
#include "platform/threads.h"
#include "tests/support/test_system.h"

namespace sockets_test {

// Bounds every wait for something that must happen; reaching it is a
// failure, never a result.
constexpr uint32_t kBoundMs = 30000;
constexpr uint32_t kLoopback = 0x7F000001;

inline plat::SocketAddress Loopback(uint16_t port) { return plat::MakeSocketAddress(kLoopback, port); }

// A socket bound to a port the system picks on 127.0.0.1; the port is
// returned through `port`.
inline plat::SocketHandle BoundSocket(plat::SocketType type, uint16_t* port) {
  plat::SocketHandle socket = plat::OpenSocket(type);
  EXPECT_NE(socket, plat::kInvalidSocket);
  EXPECT_EQ(plat::BindSocket(socket, Loopback(0)), 0) << plat::LastSocketError();
  plat::SocketAddress local;
  EXPECT_EQ(plat::GetLocalAddress(socket, &local), 0) << plat::LastSocketError();
  *port = plat::PortOf(local);
  return socket;
}

inline plat::SocketHandle Listener(uint16_t* port) {
  plat::SocketHandle socket = BoundSocket(plat::SocketType::Stream, port);
  EXPECT_EQ(plat::ListenSocket(socket, 16), 0) << plat::LastSocketError();
  return socket;
}

// A loopback port with nothing bound to it (it was free a moment ago).
inline uint16_t UnusedPort(plat::SocketType type) {
  uint16_t port = 0;
  plat::CloseSocket(BoundSocket(type, &port));
  return port;
}

// Both ends of one loopback TCP connection.
struct ConnectedPair {
  plat::SocketHandle client = plat::kInvalidSocket;
  plat::SocketHandle server = plat::kInvalidSocket;

  ConnectedPair() {
    uint16_t port = 0;
    plat::SocketHandle listener = Listener(&port);
    client = plat::OpenSocket(plat::SocketType::Stream);
    EXPECT_EQ(plat::ConnectSocket(client, Loopback(port)), 0) << plat::LastSocketError();
    server = plat::AcceptSocket(listener, nullptr);
    EXPECT_NE(server, plat::kInvalidSocket) << plat::LastSocketError();
    plat::CloseSocket(listener);
  }
  ~ConnectedPair() {
    plat::CloseSocket(client);
    plat::CloseSocket(server);
  }
  ConnectedPair(const ConnectedPair&) = delete;
  ConnectedPair& operator=(const ConnectedPair&) = delete;
};

using testsupport::CurrentThreadId;

// Waits until thread `tid` of this process is asleep in the system, which
// for the threads of these tests means parked in a socket wait. Used only
// to make a test stronger: an outcome never depends on it.
inline void AwaitSleeping(uint64_t tid) {
  for (uint32_t start = plat::TickCount(); plat::TickCount() - start < kBoundMs;) {
    if (testsupport::IsThreadAsleep(tid)) return;
    plat::SleepMilliseconds(1);
  }
  ADD_FAILURE() << "thread " << tid << " never blocked";
}

// Polls `condition` until it holds or the bound passes.
template <typename Condition>
bool Eventually(Condition condition) {
  for (uint32_t start = plat::TickCount(); plat::TickCount() - start < kBoundMs;) {
    if (condition()) return true;
    plat::SleepMilliseconds(1);
  }
  return condition();
}

}  // namespace sockets_test
