// Blocking loopback clients for the server tests, and the process's own
// descriptor and thread counts they are checked against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/sockets.h"
#include "tests/support/free_port.h"
#include "tests/support/test_system.h"

namespace nettest {

using testsupport::FreePort;
using testsupport::kLoopback;

// The process's open descriptors (handles) and threads.
inline int OpenDescriptors() { return static_cast<int>(testsupport::OpenHandleCount()); }
inline int ProcessThreads() { return testsupport::ProcessThreadCount(); }

// A blocking loopback client. Usable from any thread; it reports instead of
// asserting, so that client threads can collect what went wrong.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port, int32_t receiveBuffer = 0) {
    socket_ = plat::OpenSocket(plat::SocketType::Stream);
    if (socket_ == plat::kInvalidSocket) return;
    if (receiveBuffer > 0) plat::SetSocketOption(socket_, plat::SocketOption::ReceiveBuffer, receiveBuffer);
    // A reply that never comes fails the read instead of hanging the test.
    plat::SetSocketOption(socket_, plat::SocketOption::ReceiveTimeout, 30000);
    plat::SetSocketOption(socket_, plat::SocketOption::SendTimeout, 30000);
    connected_ = plat::ConnectSocket(socket_, plat::MakeSocketAddress(kLoopback, port)) == 0;
  }
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  uint16_t LocalPort() const {
    plat::SocketAddress local;
    plat::GetLocalAddress(socket_, &local);
    return plat::PortOf(local);
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(bytes.size() - sent, 1 << 20));
      const int32_t n = plat::SendSocket(socket_, bytes.data() + sent, piece, 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything up to the server's close; false when a read failed first.
  bool ReadToEnd(std::string* out) {
    char chunk[16384];
    for (;;) {
      const int32_t n = plat::RecvSocket(socket_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      out->append(chunk, static_cast<size_t>(n));
    }
  }
  // One byte or the end: true when the server closed the connection.
  bool ClosedByServer() {
    char byte;
    return plat::RecvSocket(socket_, &byte, 1, 0) <= 0;
  }
  // Reads (and drops) until the server ends the connection: true for its
  // close or reset, false when the read timed out instead.
  bool EndedByServer() {
    char chunk[16384];
    for (;;) {
      const int32_t n = plat::RecvSocket(socket_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return plat::LastSocketError() == 10054;
    }
  }
  // Reads one byte, then closes with an RST instead of a FIN.
  bool ReadOneAndReset() {
    char byte;
    const bool got = plat::RecvSocket(socket_, &byte, 1, 0) == 1;
    plat::SetSocketLinger(socket_, true, 0);
    Close();
    return got;
  }
  void Close() {
    if (socket_ != plat::kInvalidSocket) plat::CloseSocket(socket_);
    socket_ = plat::kInvalidSocket;
  }

 private:
  plat::SocketHandle socket_ = plat::kInvalidSocket;
  bool connected_ = false;
};

// The loopback client of a test's own thread: a connect or a send that
// fails fails the test where it happens.
class Client : public LoopbackClient {
 public:
  explicit Client(uint16_t port) : LoopbackClient(port) { EXPECT_TRUE(connected()) << "port " << port; }
  void Send(const std::string& bytes) { EXPECT_TRUE(LoopbackClient::Send(bytes)) << bytes.size() << " bytes"; }
};

}  // namespace nettest
