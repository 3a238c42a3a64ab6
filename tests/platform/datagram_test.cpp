#include <gtest/gtest.h>

#include <cstring>

#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

TEST(PlatformDatagram, SendToAndReceiveFromRoundTrip) {
  uint16_t receiverPort = 0, senderPort = 0;
  plat::SocketHandle receiver = BoundSocket(plat::SocketType::Datagram, &receiverPort);
  plat::SocketHandle sender = BoundSocket(plat::SocketType::Datagram, &senderPort);
  ASSERT_EQ(plat::SetSocketOption(receiver, plat::SocketOption::ReceiveTimeout, kBoundMs), 0);

  ASSERT_EQ(plat::SendToSocket(sender, "datagram", 8, 0, Loopback(receiverPort)), 8);
  char buffer[16] = {};
  plat::SocketAddress from;
  ASSERT_EQ(plat::RecvFromSocket(receiver, buffer, sizeof buffer, 0, &from), 8) << plat::LastSocketError();
  EXPECT_EQ(std::memcmp(buffer, "datagram", 8), 0);
  EXPECT_EQ(plat::PortOf(from), senderPort);
  EXPECT_EQ(from.address, Loopback(0).address);

  // A datagram longer than the buffer fills it and fails the call, as on
  // WinSock; the rest of the datagram is gone.
  ASSERT_EQ(plat::SendToSocket(sender, "0123456789", 10, 0, Loopback(receiverPort)), 10);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(plat::RecvFromSocket(receiver, buffer, 4, 0, &from), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kMessageSize);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);

  plat::CloseSocket(sender);
  plat::CloseSocket(receiver);
}

TEST(PlatformDatagram, ReceiveOnAnUnboundSocketFailsInsteadOfWaiting) {
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
  char byte;
  EXPECT_EQ(plat::RecvFromSocket(socket, &byte, 1, 0, nullptr), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kInvalidArgument);
  plat::CloseSocket(socket);
}

TEST(PlatformDatagram, ConnectedSocketToAClosedPortReportsReset) {
  const uint16_t closedPort = UnusedPort(plat::SocketType::Datagram);
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
  ASSERT_EQ(plat::ConnectSocket(socket, Loopback(closedPort)), 0);
  ASSERT_EQ(plat::SetSocketOption(socket, plat::SocketOption::ReceiveTimeout, 10000), 0);
  // The port-unreachable answer may be rate-limited away; a few datagrams
  // make sure one comes back.
  int32_t error = 0;
  for (int attempt = 0; attempt < 3 && error != plat::kConnectionReset; ++attempt) {
    ASSERT_EQ(plat::SendSocket(socket, "ping", 4, 0), 4) << plat::LastSocketError();
    char buffer[8];
    ASSERT_EQ(plat::RecvSocket(socket, buffer, sizeof buffer, 0), plat::kSocketError);
    error = plat::LastSocketError();
  }
  EXPECT_EQ(error, plat::kConnectionReset);
  plat::CloseSocket(socket);
}

}  // namespace
