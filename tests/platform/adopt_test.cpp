// System sockets that another library made, taken into the layer: adopted
// (the layer owns and closes them) or borrowed (their maker does).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sockets.h"
#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockets_test;

// ---- The other library's side: plain system calls ------------------------------

#ifdef _WIN32
using Native = SOCKET;
int AsDescriptor(Native socket) { return static_cast<int>(socket); }
Native FromDescriptor(int descriptor) { return static_cast<Native>(static_cast<unsigned int>(descriptor)); }
Native NewNativeStream() { return socket(AF_INET, SOCK_STREAM, 0); }
void CloseNative(Native socket) { closesocket(socket); }
// The system still knows the socket.
bool NativeOpen(int descriptor) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(FromDescriptor(descriptor), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}
#else
using Native = int;
int AsDescriptor(Native socket) { return socket; }
Native NewNativeStream() { return socket(AF_INET, SOCK_STREAM, 0); }
void CloseNative(Native socket) { close(socket); }
bool NativeOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1 || errno != EBADF; }
#endif

// A system socket connected to 127.0.0.1:port, in the system's blocking
// mode, as another library's accept or connect leaves one.
int NativeClient(uint16_t port) {
  Native socket = NewNativeStream();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(kLoopback);
  EXPECT_EQ(connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return AsDescriptor(socket);
}

class AdoptedSockets : public testing::Test {
 protected:
  void SetUp() override {
    uint16_t version = 0;
    ASSERT_EQ(plat::StartSockets(0x0101, &version), 0);
    // The system's own socket layer is started with the first socket (on
    // Windows the other library's calls below need it).
    plat::CloseSocket(plat::OpenSocket(plat::SocketType::Stream));
  }
  void TearDown() override { plat::StopSockets(); }

  // Sends `text` one way and reads it whole at the other end.
  static void ExpectCarried(plat::SocketHandle from, plat::SocketHandle to, const std::string& text) {
    ASSERT_EQ(plat::SendSocket(from, text.data(), static_cast<int32_t>(text.size()), 0),
              static_cast<int32_t>(text.size()));
    std::string got;
    char chunk[64];
    while (got.size() < text.size()) {
      const int32_t n = plat::RecvSocket(to, chunk, sizeof chunk, 0);
      ASSERT_GT(n, 0) << plat::LastSocketError();
      got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, text);
  }
};

// An adopted connection works both ways through the layer, waits as a
// blocking socket does (a time-out, never "would block"), and its close
// closes the descriptor.
TEST_F(AdoptedSockets, AnAdoptedConnectionIsABlockingSocketOfTheLayer) {
  uint16_t port = 0;
  const plat::SocketHandle listener = Listener(&port);
  const int descriptor = NativeClient(port);
  const plat::SocketHandle served = plat::AcceptSocket(listener, nullptr);
  ASSERT_NE(served, plat::kInvalidSocket);
  const plat::SocketHandle adopted = plat::AdoptNativeDescriptor(descriptor);
  ASSERT_NE(adopted, plat::kInvalidSocket) << plat::LastSocketError();
  EXPECT_GE(adopted, plat::kFirstSocketHandle);

  ExpectCarried(adopted, served, "from the adopted end");
  ExpectCarried(served, adopted, "to the adopted end");
  plat::SocketAddress peer;
  ASSERT_EQ(plat::GetPeerAddress(adopted, &peer), 0);
  EXPECT_EQ(plat::PortOf(peer), port);

  ASSERT_EQ(plat::SetSocketOption(adopted, plat::SocketOption::ReceiveTimeout, 50), 0);
  char byte = 0;
  EXPECT_EQ(plat::RecvSocket(adopted, &byte, 1, 0), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kTimedOut);

  ASSERT_EQ(plat::CloseSocket(adopted), 0);
  EXPECT_FALSE(NativeOpen(descriptor));
  // The peer sees the end of the connection.
  EXPECT_EQ(plat::RecvSocket(served, &byte, 1, 0), 0);
  plat::CloseSocket(served);
  plat::CloseSocket(listener);
}

#ifndef _WIN32
// Descriptor 0 is a descriptor like any other.
TEST_F(AdoptedSockets, DescriptorZeroIsAdopted) {
  uint16_t port = 0;
  const plat::SocketHandle listener = Listener(&port);
  const int descriptor = NativeClient(port);
  const plat::SocketHandle served = plat::AcceptSocket(listener, nullptr);
  ASSERT_NE(served, plat::kInvalidSocket);
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(descriptor, 0), 0);
  close(descriptor);
  const plat::SocketHandle adopted = plat::AdoptNativeDescriptor(0);
  EXPECT_NE(adopted, plat::kInvalidSocket) << plat::LastSocketError();
  if (adopted != plat::kInvalidSocket) {
    ExpectCarried(adopted, served, "on descriptor 0");
    EXPECT_EQ(plat::CloseSocket(adopted), 0);
  }
  EXPECT_FALSE(NativeOpen(0));
  ASSERT_EQ(dup2(savedInput, 0), 0);
  close(savedInput);
  plat::CloseSocket(served);
  plat::CloseSocket(listener);
}

// What is not a socket is refused, and closed: the descriptor was given up.
TEST_F(AdoptedSockets, ANonSocketIsRefusedAndClosed) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(plat::AdoptNativeDescriptor(ends[0]), plat::kInvalidSocket);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
  EXPECT_FALSE(NativeOpen(ends[0]));
  // Borrowed, it is refused and left alone.
  EXPECT_EQ(plat::BorrowNativeDescriptor(ends[1]), plat::kInvalidSocket);
  EXPECT_TRUE(NativeOpen(ends[1]));
  close(ends[1]);
}
#endif

TEST_F(AdoptedSockets, NoneIsRefused) {
  EXPECT_EQ(plat::AdoptNativeDescriptor(-1), plat::kInvalidSocket);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
  EXPECT_EQ(plat::BorrowNativeDescriptor(-1), plat::kInvalidSocket);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
}

// A borrowed socket is bound, asked and made to listen through the layer;
// closing the handle leaves the socket its maker's, listening.
TEST_F(AdoptedSockets, ABorrowedSocketStaysItsMakers) {
  const Native native = NewNativeStream();
  const plat::SocketHandle borrowed = plat::BorrowNativeDescriptor(AsDescriptor(native));
  ASSERT_NE(borrowed, plat::kInvalidSocket) << plat::LastSocketError();
  EXPECT_EQ(plat::SetSocketOption(borrowed, plat::SocketOption::ReuseAddress, 1), 0);
  ASSERT_EQ(plat::BindSocket(borrowed, Loopback(0)), 0) << plat::LastSocketError();
  plat::SocketAddress local;
  ASSERT_EQ(plat::GetLocalAddress(borrowed, &local), 0);
  const uint16_t port = plat::PortOf(local);
  EXPECT_NE(port, 0);
  ASSERT_EQ(plat::ListenSocket(borrowed, 4), 0) << plat::LastSocketError();
  ASSERT_EQ(plat::CloseSocket(borrowed), 0);
  EXPECT_TRUE(NativeOpen(AsDescriptor(native)));

  const plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_EQ(plat::ConnectSocket(client, Loopback(port)), 0) << plat::LastSocketError();
  const Native accepted = accept(native, nullptr, nullptr);
  EXPECT_NE(AsDescriptor(accepted), -1);
  const plat::SocketHandle adopted = plat::AdoptNativeDescriptor(AsDescriptor(accepted));
  ASSERT_NE(adopted, plat::kInvalidSocket) << plat::LastSocketError();
  ExpectCarried(client, adopted, "through the borrowed listener");
  plat::CloseSocket(adopted);
  plat::CloseSocket(client);
  CloseNative(native);
}

}  // namespace
