// The commands against a host that answers only what the callback protocol
// promises (our host in strict mode): results that change from call to
// call, no NUL behind a block's value, nothing filled that was not asked
// for. Whatever the libraries rely on beyond the protocol fails here, in
// both builds.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/threads.h"
#include "tests/transfer/data_fixture.h"

namespace {

using datatest::DataTest;
using datatest::LoopbackPeer;
using host::Arg;

class StrictHost : public DataTest {
 protected:
  void SetUp() override {
    host_.StrictProtocol(true);
    DataTest::SetUp();
  }
};

// Commands that read their value into a block, each with its one value in
// and out.
TEST_P(StrictHost, CommandsThatReadABlockWork) {
  struct Case {
    const char* label;
    const char* command;
    const char* in;
    const char* out;
  } cases[] = {
      {"encode", "TCP.Base64Encode", "hello", "aGVsbG8="},
      {"decode", "TCP.Base64Decode", "aGVsbG8=", "hello"},
      {"hex encode", "TCP.HexEncode", "a b", "a%20b"},
      {"hex decode", "TCP.HexDecode", "a%20b", "a b"},
  };
  host_.DefineText("field");
  for (const Case& c : cases) {
    host_.SetText("field", std::string(c.in));
    EXPECT_EQ(Call(c.command, {Arg::Ref("field")}), 0) << c.label;
    EXPECT_EQ(host_.Text("field"), c.out) << c.label;
  }
  host_.DefineText("digest");
  EXPECT_EQ(Call("TCP.MD5Digest", {Arg::Text("abc"), Arg::Ref("digest")}), 0);
  EXPECT_EQ(host_.Text("digest"), "900150983cd24fb0d6963f7d28e17f72");
  host_.DefineBinary("content", {1, 2});
  EXPECT_EQ(Call("TCP.WrapBinary", {Arg::Text("<"), Arg::Ref("content"), Arg::Text(">")}), 0);
  EXPECT_EQ(host_.Binary("content"), (host::Bytes{'<', 1, 2, '>'}));
}

TEST_P(StrictHost, SendsDatagramsAndAppendingReadsWork) {
  LoopbackPeer peer;
  Connect(peer);
  host_.DefineText("text", "caf\xE9\r\n");
  host_.DefineBinary("bin", {0, 1, 0xFF});
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  EXPECT_EQ(peer.Receive(6), "caf\xE9\r\n");
  ASSERT_TRUE(SendDone());
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("bin")}), 0);
  EXPECT_EQ(peer.Receive(3), std::string("\0\1\xFF", 3));
  ASSERT_TRUE(SendDone());

  // A datagram carries the field's value.
  plat::SocketHandle udp = plat::OpenSocket(plat::SocketType::Datagram);
  ASSERT_EQ(plat::BindSocket(udp, plat::MakeSocketAddress(0x7F000001, 0)), 0);
  plat::SetSocketOption(udp, plat::SocketOption::ReceiveTimeout, 5000);
  plat::SocketAddress bound;
  plat::GetLocalAddress(udp, &bound);
  EXPECT_EQ(
      Call("TCP.SendUDPData", {Arg::Num(nettest::kLoopbackIpNumber), Arg::Num(plat::PortOf(bound)), Arg::Ref("text")}),
      0);
  char datagram[64] = {};
  plat::SocketAddress from;
  const int32_t got = plat::RecvFromSocket(udp, datagram, sizeof datagram, 0, &from);
  EXPECT_EQ(std::string(datagram, got > 0 ? static_cast<size_t>(got) : 0), "caf\xE9\r\n");
  plat::CloseSocket(udp);

  // A read into a binary field appends to what the field holds.
  peer.Send("XY");
  plat::SleepMilliseconds(20);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("bin"), Arg::Num(0)}), 0);
  EXPECT_EQ(host_.Binary("bin"), (host::Bytes{0, 1, 0xFF, 'X', 'Y'}));
}

INSTANTIATE_BOTH_BUILDS(StrictHost);

}  // namespace
