// Both libraries in our host, with a check at the end of every test that
// the sessions it made gave back every socket and block.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/socket_wait.h"
#include "tests/support/block_view.h"
#include "tests/support/library_fixture.h"

namespace nettest {

using host::Arg;

constexpr double kLoopbackIpNumber = 16777343;  // 127.0.0.1: bytes 7F 00 00 01 read little-endian

class NetTest : public testsupport::LibraryTest {
 protected:
  void SetUp() override {
    LoadBoth();
    // The first command makes the shared block; what is live after it is
    // the baseline every test returns to.
    ASSERT_EQ(Call("TCP.Idle"), 0);
    sockets_ = plat::LiveSocketCount();
    blocks_ = plat::LiveBlockCount();
  }
  void TearDown() override {
    for (const std::string& field : sessions_)
      if (host_.HasVariable(field) && host_.Number(field) != 0) Call("TCP.DisposeSession", {Arg::Ref(field)});
    EXPECT_EQ(plat::LiveSocketCount(), sockets_) << "a socket was left open";
    EXPECT_EQ(plat::LiveBlockCount(), blocks_) << "a block was left behind";
  }

  // A session into a new number field `field`, disposed at the end; the
  // flags are parameters 4 to 7 (server?, secure?, netService?, UDPServer?).
  int NewSession(const std::string& field, const std::vector<double>& flags = {}) {
    if (!host_.HasVariable(field)) host_.DefineNumber(field, 0);
    if (!host_.HasVariable("err")) host_.DefineNumber("err", 0);
    if (!host_.HasVariable("errText")) host_.DefineText("errText");
    std::vector<Arg> args = {Arg::Ref(field), Arg::Text("err"), Arg::Text("errText")};
    for (double flag : flags) args.push_back(Arg::Num(flag));
    sessions_.push_back(field);
    return Call("TCP.NewSession", args);
  }

  blockview::SessionView View(const std::string& sessionField) {
    return blockview::Of(unicode()).SessionOf(host_.NamedPointer("SOCKWELL"),
                                              blockview::SlotOf(host_.Number(sessionField)));
  }
  void* Block() { return host_.NamedPointer("SOCKWELL"); }

  void LoggingOn() {
    if (!host_.HasVariable("ws")) host_.DefineText("ws");
    ASSERT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("ws")}), 0);
    host_.ClearMessageBoxes();
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& box : host_.messageBoxes()) texts.push_back(box.Utf8Text());
    return texts;
  }

  std::vector<std::string> sessions_;
  int64_t sockets_ = 0;
  int64_t blocks_ = 0;
};

}  // namespace nettest
