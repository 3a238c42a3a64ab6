#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

// Each case provokes one failure and answers the thread's last error right
// after the failed call.
struct ErrorCase {
  const char* label;
  int32_t (*provoke)();
  int32_t expected;
};

int32_t RefusedConnect() {
  const uint16_t port = UnusedPort(plat::SocketType::Stream);
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  EXPECT_EQ(plat::ConnectSocket(socket, Loopback(port)), plat::kSocketError);
  int32_t error = plat::LastSocketError();
  plat::CloseSocket(socket);
  return error;
}

int32_t BindToListeningPort() {
  uint16_t port = 0;
  plat::SocketHandle listener = Listener(&port);
  plat::SocketHandle second = plat::OpenSocket(plat::SocketType::Stream);
  // Address reuse must not let a second socket onto a listener's port.
  EXPECT_EQ(plat::SetSocketOption(second, plat::SocketOption::ReuseAddress, 1), 0);
  EXPECT_EQ(plat::BindSocket(second, Loopback(port)), plat::kSocketError);
  int32_t error = plat::LastSocketError();
  plat::CloseSocket(second);
  plat::CloseSocket(listener);
  return error;
}

int32_t ReceiveTimeOut(bool nonBlocking) {
  ConnectedPair pair;
  EXPECT_EQ(plat::SetSocketOption(pair.client, plat::SocketOption::ReceiveTimeout, 50), 0);
  EXPECT_EQ(plat::SetNonBlocking(pair.client, nonBlocking), 0);
  char byte;
  EXPECT_EQ(plat::RecvSocket(pair.client, &byte, 1, 0), plat::kSocketError);
  return plat::LastSocketError();
}

int32_t ResetByPeer() {
  ConnectedPair pair;
  char data[4] = {'p', 'i', 'n', 'g'};
  EXPECT_EQ(plat::SendSocket(pair.client, data, 4, 0), 4);
  EXPECT_EQ(plat::RecvSocket(pair.server, data, 4, 0), 4);
  // A linger of 0 s makes the close abortive: the peer gets a reset.
  EXPECT_EQ(plat::SetSocketLinger(pair.server, true, 0), 0);
  EXPECT_EQ(plat::CloseSocket(pair.server), 0);
  EXPECT_EQ(plat::RecvSocket(pair.client, data, 4, 0), plat::kSocketError);
  return plat::LastSocketError();
}

int32_t OldVersionRequested() {
  uint16_t granted = 0;
  return plat::StartSockets(0x0001, &granted);
}

const ErrorCase kErrorCases[] = {
    {"refused connect", RefusedConnect, plat::kConnectionRefused},
    {"bind to a listening port", BindToListeningPort, plat::kAddressInUse},
    {"blocking receive times out", [] { return ReceiveTimeOut(false); }, plat::kTimedOut},
    {"non-blocking receive would block", [] { return ReceiveTimeOut(true); }, plat::kWouldBlock},
    {"version below 1.1", OldVersionRequested, plat::kVersionNotSupported},
};

TEST(PlatformSockets, FailuresReportWinSockNumbers) {
  for (const ErrorCase& c : kErrorCases) EXPECT_EQ(c.provoke(), c.expected) << c.label;
}

TEST(PlatformSockets, AbortiveCloseResetsThePeer) {
  if (testsupport::RunningUnderWine())
    GTEST_SKIP() << "Wine ends the connection in order after a close with a linger of 0 s";
  EXPECT_EQ(ResetByPeer(), plat::kConnectionReset);
}

TEST(PlatformSockets, StartGrantsVersionOneOneAndStopsAreCounted) {
  for (uint16_t requested : {uint16_t{0x0101}, uint16_t{0x0202}, uint16_t{0x0201}}) {
    uint16_t granted = 0;
    EXPECT_EQ(plat::StartSockets(requested, &granted), 0) << std::hex << requested;
    EXPECT_EQ(granted, 0x0101) << std::hex << requested;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::StopSockets(), 0);
  EXPECT_EQ(plat::StopSockets(), plat::kNotInitialised);
}

// Every call on a closed handle fails with kNotSocket.
const std::pair<const char*, std::function<bool(plat::SocketHandle)>> kCallsOnHandle[] = {
    {"close", [](plat::SocketHandle s) { return plat::CloseSocket(s) == plat::kSocketError; }},
    {"bind", [](plat::SocketHandle s) { return plat::BindSocket(s, Loopback(0)) == plat::kSocketError; }},
    {"listen", [](plat::SocketHandle s) { return plat::ListenSocket(s, 1) == plat::kSocketError; }},
    {"accept", [](plat::SocketHandle s) { return plat::AcceptSocket(s, nullptr) == plat::kInvalidSocket; }},
    {"connect", [](plat::SocketHandle s) { return plat::ConnectSocket(s, Loopback(1)) == plat::kSocketError; }},
    {"send", [](plat::SocketHandle s) { return plat::SendSocket(s, "x", 1, 0) == plat::kSocketError; }},
    {"recv",
     [](plat::SocketHandle s) {
       char b;
       return plat::RecvSocket(s, &b, 1, 0) == plat::kSocketError;
     }},
    {"sendto",
     [](plat::SocketHandle s) { return plat::SendToSocket(s, "x", 1, 0, Loopback(1)) == plat::kSocketError; }},
    {"recvfrom",
     [](plat::SocketHandle s) {
       char b;
       return plat::RecvFromSocket(s, &b, 1, 0, nullptr) == plat::kSocketError;
     }},
    {"shutdown",
     [](plat::SocketHandle s) { return plat::ShutdownSocket(s, plat::ShutdownHow::Both) == plat::kSocketError; }},
    {"peer name",
     [](plat::SocketHandle s) {
       plat::SocketAddress a;
       return plat::GetPeerAddress(s, &a) == plat::kSocketError;
     }},
    {"local name",
     [](plat::SocketHandle s) {
       plat::SocketAddress a;
       return plat::GetLocalAddress(s, &a) == plat::kSocketError;
     }},
    {"set option",
     [](plat::SocketHandle s) {
       return plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1) == plat::kSocketError;
     }},
    {"get option",
     [](plat::SocketHandle s) {
       int32_t v;
       return plat::GetSocketOption(s, plat::SocketOption::NoDelay, &v) == plat::kSocketError;
     }},
    {"linger", [](plat::SocketHandle s) { return plat::SetSocketLinger(s, true, 1) == plat::kSocketError; }},
    {"bytes available",
     [](plat::SocketHandle s) {
       uint32_t n;
       return plat::BytesAvailable(s, &n) == plat::kSocketError;
     }},
    {"non-blocking", [](plat::SocketHandle s) { return plat::SetNonBlocking(s, true) == plat::kSocketError; }},
    {"native descriptor", [](plat::SocketHandle s) { return plat::NativeDescriptor(s) == -1; }},
};

TEST(PlatformSockets, ClosedHandleFailsEveryCallAndIsNeverReused) {
  ConnectedPair pair;
  const plat::SocketHandle closed = pair.client;
  ASSERT_EQ(plat::CloseSocket(closed), 0);
  std::set<plat::SocketHandle> opened;
  for (const auto& [label, call] : kCallsOnHandle) {
    plat::SetLastSocketError(0);
    EXPECT_TRUE(call(closed)) << label;
    EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket) << label;
    // A socket opened after the close never gets the old handle.
    plat::SocketHandle fresh = plat::OpenSocket(plat::SocketType::Stream);
    EXPECT_NE(fresh, closed) << label;
    EXPECT_NE(fresh, 0) << label;
    EXPECT_NE(fresh, plat::kInvalidSocket) << label;
    EXPECT_TRUE(opened.insert(fresh).second) << label;
    plat::CloseSocket(fresh);
  }
}

TEST(PlatformSockets, StreamRoundTripWithPeekAndAvailableCount) {
  ConnectedPair pair;
  ASSERT_EQ(plat::SendSocket(pair.client, "hello", 5, 0), 5);
  uint32_t available = 0;
  ASSERT_TRUE(Eventually([&] { return plat::BytesAvailable(pair.server, &available) == 0 && available == 5; }));
  char buffer[8] = {};
  EXPECT_EQ(plat::RecvSocket(pair.server, buffer, 3, plat::kMessagePeek), 3);
  EXPECT_EQ(std::memcmp(buffer, "hel", 3), 0);
  EXPECT_EQ(plat::RecvSocket(pair.server, buffer, sizeof buffer, 0), 5);  // the peek left it all there
  EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);

  plat::SocketAddress clientLocal, serverPeer;
  ASSERT_EQ(plat::GetLocalAddress(pair.client, &clientLocal), 0);
  ASSERT_EQ(plat::GetPeerAddress(pair.server, &serverPeer), 0);
  EXPECT_EQ(serverPeer.address, clientLocal.address);
  EXPECT_EQ(serverPeer.port, clientLocal.port);
  EXPECT_GE(plat::NativeDescriptor(pair.server), 0);

  ASSERT_EQ(plat::ShutdownSocket(pair.client, plat::ShutdownHow::Send), 0);
  EXPECT_EQ(plat::RecvSocket(pair.server, buffer, sizeof buffer, 0), 0);  // orderly end of stream
  EXPECT_EQ(plat::SendSocket(pair.client, "x", 1, 0), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kShutDown);
}

struct OptionCase {
  const char* label;
  plat::SocketType type;
  plat::SocketOption option;
  int32_t value;
  int32_t expectedError;  // 0: set and read back
};

const OptionCase kOptionCases[] = {
    {"receive time-out", plat::SocketType::Stream, plat::SocketOption::ReceiveTimeout, 1500, 0},
    {"send time-out", plat::SocketType::Datagram, plat::SocketOption::SendTimeout, 250, 0},
    {"receive buffer", plat::SocketType::Stream, plat::SocketOption::ReceiveBuffer, 65536, 0},
    {"send buffer", plat::SocketType::Stream, plat::SocketOption::SendBuffer, 32768, 0},
    {"reuse address", plat::SocketType::Stream, plat::SocketOption::ReuseAddress, 1, 0},
    {"no delay", plat::SocketType::Stream, plat::SocketOption::NoDelay, 1, 0},
    {"keep-alive", plat::SocketType::Stream, plat::SocketOption::KeepAlive, 1, 0},
    {"broadcast", plat::SocketType::Datagram, plat::SocketOption::Broadcast, 1, 0},
    {"broadcast on a stream", plat::SocketType::Stream, plat::SocketOption::Broadcast, 1, plat::kNoProtocolOption},
    {"keep-alive on a datagram", plat::SocketType::Datagram, plat::SocketOption::KeepAlive, 1, plat::kNoProtocolOption},
};

TEST(PlatformSockets, OptionsReadBackAsSetOrFailAsWinSockDoes) {
  for (const OptionCase& c : kOptionCases) {
    plat::SocketHandle socket = plat::OpenSocket(c.type);
    int32_t value = -7;
    if (c.expectedError == 0) {
      EXPECT_EQ(plat::SetSocketOption(socket, c.option, c.value), 0) << c.label << " " << plat::LastSocketError();
      EXPECT_EQ(plat::GetSocketOption(socket, c.option, &value), 0) << c.label;
      EXPECT_EQ(value, c.value) << c.label;
    } else {
      EXPECT_EQ(plat::SetSocketOption(socket, c.option, c.value), plat::kSocketError) << c.label;
      EXPECT_EQ(plat::LastSocketError(), c.expectedError) << c.label;
    }
    plat::CloseSocket(socket);
  }
}

}  // namespace
