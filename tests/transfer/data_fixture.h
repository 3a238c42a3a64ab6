// Data-transfer tests through our host, in both builds: client connections
// to loopback peers the tests drive with platform sockets, and a check at
// the end of every test that no data thread runs, no socket is open and no
// block is live.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "platform/threads.h"
#include "tests/support/block_view.h"
#include "tests/support/list_format.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_fixture.h"

namespace datatest {

using host::Arg;
using nettest::kLoopbackIpNumber;

// A listener on 127.0.0.1 and the one connection it accepts.
struct LoopbackPeer : testsupport::LoopbackListener {
  plat::SocketHandle peer = plat::kInvalidSocket;
  LoopbackPeer() { EXPECT_TRUE(listening); }
  ~LoopbackPeer() { Close(); }
  void Accept() {
    plat::SocketAddress from;
    peer = LoopbackListener::Accept(&from);
    ASSERT_NE(peer, plat::kInvalidSocket);
    // The tests' own reads never wait long.
    plat::SetSocketOption(peer, plat::SocketOption::ReceiveTimeout, 5000);
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(plat::SendSocket(peer, bytes.data(), static_cast<int32_t>(bytes.size()), 0),
              static_cast<int32_t>(bytes.size()));
  }
  // Exactly `count` bytes (fewer when the connection ends or 5 s pass).
  std::string Receive(size_t count) const {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
      const int32_t want = static_cast<int32_t>(std::min(sizeof buffer, count - bytes.size()));
      const int32_t n = plat::RecvSocket(peer, buffer, want, 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }
  // Everything until the other side closes.
  std::string ReceiveAll() const { return Receive(static_cast<size_t>(-1) / 2); }
  // A reset instead of an orderly close.
  void Reset() {
    plat::SetSocketLinger(peer, true, 0);
    Close();
  }
  void Close() {
    if (peer != plat::kInvalidSocket) plat::CloseSocket(peer);
    peer = plat::kInvalidSocket;
  }
};

class DataTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    host_.DefineNumber("conn", 0);
    host_.DefineNumber("localPort", 0);
  }
  void TearDown() override {
    // The data threads end by themselves; their clean-up messages are
    // delivered before the check.
    host_.PumpUntil([&] { return Threads() == 0; }, std::chrono::seconds(20));
    host_.PumpPending();
    EXPECT_EQ(Threads(), 0) << "a data thread is still running";
    NetTest::TearDown();
  }
  int32_t Threads() { return blockview::Of(unicode()).LibraryThreads(Block()); }
  blockview::Settings View(const std::string& session) {
    return blockview::Of(unicode()).SettingsOf(Block(), blockview::SlotOf(host_.Number(session)));
  }
  int Slot(const std::string& session) { return blockview::SlotOf(host_.Number(session)); }

  // A session "s" with a client connection in "conn" accepted by `peer`.
  void Connect(LoopbackPeer& peer, std::vector<double> flags = {}, const std::string& session = "s") {
    ASSERT_EQ(NewSession(session, flags), 0);
    // Short time-outs: a test that goes wrong fails in seconds.
    ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref(session), Arg::Text("READ"), Arg::Num(5)}), 0);
    ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref(session), Arg::Text("WRITE"), Arg::Num(5)}), 0);
    ASSERT_EQ(Call("TCP.OpenClient", {Arg::Ref(session), Arg::Ref("conn"), Arg::Text("localPort"),
                                      Arg::Num(kLoopbackIpNumber), Arg::Num(peer.port)}),
              0);
    peer.Accept();
  }
  // The list "rows" with the columns c1 and c2, and the session's format
  // for it: c1 ends in `first`, c2 in `second`.
  void TwoColumnFormat(const std::string& first, const std::string& second, const std::string& session = "s") {
    if (!host_.HasVariable("rows")) {
      testsupport::DefineTextList(host_, "rows", {"c1", "c2"});
      testsupport::DefineFormatList(host_);
    }
    testsupport::FillFormatList(host_, {{"c1", first}, {"c2", second}});
    ASSERT_EQ(Call("TCP.SetListFormat", testsupport::ListFormatArgs(session, "rows")), 0);
  }
  // Waits (delivering messages) until the connection's send thread ended.
  bool SendDone() {
    return host_.PumpUntil([&] { return Threads() == 0; }, std::chrono::seconds(20));
  }
};

}  // namespace datatest
