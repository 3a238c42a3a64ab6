// The send commands and send threads on client connections, against
// loopback peers of the test's own and openssl s_server, in both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/messages.h"
#include "tests/transfer/data_fixture.h"
#include "tests/transfer/tls_peer.h"

namespace {

using datatest::DataTest;
using datatest::LoopbackPeer;
using host::Arg;

class SendCommands : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    host_.DefineText("text");
    host_.DefineBinary("bin");
    dataIsWaiting_ = plat::RegisterMessage("DATA IS WAITING");
    cleanup_ = plat::RegisterMessage("MEMORY CLEANUP");
  }
  void TearDown() override {
    plat::faults::ResetFaults();
    DataTest::TearDown();
  }
  int Delivered(uint32_t message) {
    const auto& ids = host_.deliveredMessages();
    return static_cast<int>(std::count(ids.begin(), ids.end(), message));
  }
  blockview::ConnectionView First() { return blockview::Of(unicode()).SessionOf(Block(), Slot("s")).first; }
  uint32_t dataIsWaiting_ = 0, cleanup_ = 0;
};

TEST_P(SendCommands, TextAndBinaryGoOutAsTheyAre) {
  LoopbackPeer peer;
  Connect(peer);
  host_.SetText("text", std::string("caf\xE9 & more\r\n"));
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  // Taken whole by the connection, the answer ended in the command.
  EXPECT_EQ(View("s").state, 4) << "Active as the command returns";
  EXPECT_EQ(View("s").lock, 0);
  EXPECT_EQ(peer.Receive(13), std::string("caf\xE9 & more\r\n"));
  ASSERT_TRUE(SendDone());
  host_.SetBinary("bin", {0, 1, 2, 0xFF, 0});
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("bin")}), 0);
  EXPECT_EQ(View("s").state, 4) << "Active as the command returns";
  EXPECT_EQ(peer.Receive(5), std::string("\0\1\2\xFF\0", 5));
  ASSERT_TRUE(SendDone());
  host_.PumpPending();
  EXPECT_EQ(Delivered(cleanup_), 0) << "an answer sent on the host's thread frees its buffers there";
  EXPECT_EQ(View("s").queuedHandOvers, 0) << "nothing was handed over";
  EXPECT_EQ(View("s").state, 4) << "Active after the send";
  EXPECT_EQ(View("s").lock, 0);
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn")}), 3);
  EXPECT_EQ(Call("TCP.SendData", {Arg::Num(0), Arg::Ref("text")}), 8);
}

// Sends that end while main is busy elsewhere (here: in the next send
// command) queue their buffers behind one "MEMORY CLEANUP", which frees
// them all on the host's thread.
TEST_P(SendCommands, CleanUpsOwedWhileMainIsBusyAreOneMessage) {
  LoopbackPeer peer;
  Connect(peer);
  const int64_t blocks = plat::LiveBlockCount();
  // Answers larger than the host's thread sends in place, so each leaves a
  // rest to a send thread, which hands its buffers over.
  constexpr int kSends = 5;
  constexpr size_t kEach = 6 * 1024 * 1024;
  std::string got;
  std::thread reader([&] { got = peer.Receive(kEach * kSends); });
  for (int i = 0; i < kSends; ++i) {
    host_.SetText("text", std::string(kEach, static_cast<char>('a' + i)));
    ASSERT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  }
  reader.join();
  ASSERT_EQ(got.size(), kEach * kSends);
  for (int i = 0; i < kSends; ++i) EXPECT_EQ(got[i * kEach], 'a' + i) << "answer " << i << " in its place";
  // Waited for without taking any message in.
  for (int i = 0; i < 2000 && Threads() != 0; ++i) plat::SleepMilliseconds(10);
  ASSERT_EQ(Threads(), 0);
  EXPECT_EQ(View("s").queuedHandOvers, kSends);
  while (host_.PumpPending() > 0) {
  }
  EXPECT_EQ(Delivered(cleanup_), 1);
  EXPECT_EQ(View("s").queuedHandOvers, 0);
  EXPECT_EQ(plat::LiveBlockCount(), blocks) << "every send block freed";
}

// The second send returns only once the first thread has ended, so the
// peer gets the two replies whole and in order.
TEST_P(SendCommands, ASecondSendWaitsForTheFirst) {
  LoopbackPeer peer;
  Connect(peer);
  const std::string first(6 * 1024 * 1024, 'a');
  host_.SetText("text", first);
  host_.DefineText("second", "then b");
  std::string got;
  std::thread reader([&] {
    plat::SleepMilliseconds(100);
    got = peer.Receive(first.size() + 6);
  });
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("second")}), 0);
  reader.join();
  ASSERT_EQ(got.size(), first.size() + 6);
  EXPECT_TRUE(got.compare(0, first.size(), first) == 0);
  EXPECT_EQ(got.substr(first.size()), "then b");
}

// A close on the host's thread waits for the running send: the reply is
// not cut, and nothing is freed under the thread.
TEST_P(SendCommands, ACloseWaitsForTheRunningSend) {
  LoopbackPeer peer;
  Connect(peer);
  const std::string reply(6 * 1024 * 1024, 'r');
  host_.SetText("text", reply);
  std::string got;
  std::thread reader([&] {
    plat::SleepMilliseconds(100);
    got = peer.ReceiveAll();
  });
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  EXPECT_EQ(Call("TCP.Close", {Arg::Ref("conn")}), 0);
  reader.join();
  EXPECT_EQ(got.size(), reply.size());
}

TEST_P(SendCommands, ASendOnAResetConnectionIsRefusedWith8) {
  LoopbackPeer peer;
  Connect(peer);
  blockview::Of(unicode()).SetCounters(Block(), Slot("s"), 1, 0);
  blockview::Of(unicode()).SetState(Block(), Slot("s"), 12);
  const int64_t before = plat::LiveSocketCount();
  host_.SetText("text", "x");
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 8);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.state, 0);
  EXPECT_EQ(v.readyForDispatch, 1);
  EXPECT_EQ(v.dispatchCount, 0);
  EXPECT_EQ(v.busyCount, 0);
  EXPECT_EQ(v.lock, 0);
  EXPECT_EQ(plat::LiveSocketCount(), before - 1) << "a Closed record holds no socket";
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 8) << "and the next send finds it closed";
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("x")}), 8);
}

// A peer that never reads: the WRITE time-out ends the send, which fails
// with 10060, and the connection is free for the next command.
TEST_P(SendCommands, ASendToAPeerThatNeverReadsTimesOut) {
  LoopbackPeer peer;
  Connect(peer);
  ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("WRITE"), Arg::Num(2)}), 0);
  host_.SetText("text", std::string(64 * 1024 * 1024, 'w'));
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  ASSERT_TRUE(SendDone());
  blockview::ConnectionView c = First();
  EXPECT_EQ(c.errorText, "Send failed! Unmapped error code.");
  EXPECT_EQ(c.errorCode, 10060);
  EXPECT_EQ(View("s").lock, 0);
  host_.SetText("text", "");
}

TEST_P(SendCommands, AutoCloseClosesAndTheNextSendGives8) {
  LoopbackPeer peer;
  Connect(peer);
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(0), Arg::Num(1)}), 0);
  host_.SetText("text", "bye");
  LoggingOn();
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  EXPECT_EQ(peer.ReceiveAll(), "bye");
  ASSERT_TRUE(SendDone());
  EXPECT_EQ(First().socket, -1);
  EXPECT_EQ(View("s").state, 0);
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 8);
  const std::string log = directory_.Read("SockwellLog.txt");
  EXPECT_NE(log.find("STEP 4: SendDataThread on connection number: 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("STEP 5: Closing socket in SendDataThread on connection number: 1\n\n"), std::string::npos);
}

TEST_P(SendCommands, ListsGoOutInTheFormatAndComeBack) {
  LoopbackPeer peer;
  Connect(peer);
  TwoColumnFormat(",", "\r");
  host_.AddRow("rows", {host::Value::Latin1("r1c1"), host::Value::Latin1("r1 c2")});
  host_.AddRow("rows", {host::Value::Latin1("r2c1"), host::Value::Latin1("")});
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn"), Arg::Text("<>")}), 0);
  const std::string wire = "<r1c1,r1 c2\rr2c1,\r";
  EXPECT_EQ(peer.Receive(wire.size()), wire);
  EXPECT_EQ(View("s").state, 4);
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn"), Arg::Text("<")}), 0) << "one character: no prefix";
  EXPECT_EQ(peer.Receive(wire.size() - 1), wire.substr(1));
  // The same bytes back, read with the same format.
  peer.Send(wire.substr(1));
  host_.ClearList("rows");
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(2)}), 0);
  ASSERT_EQ(host_.RowCount("rows"), 2);
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "r1 c2");
  EXPECT_EQ(host_.CellText("rows", 2, "c1"), "r2c1");
  host_.ClearList("rows");
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn")}), 3) << "an empty list";
  EXPECT_EQ(View("s").state, 0);
}

// A zero-byte delimiter sends a zero byte; a prefix is cut at chunkSize -
// 100 characters once the chunk size is set.
TEST_P(SendCommands, ZeroDelimitersAndThePrefixLimit) {
  LoopbackPeer peer;
  Connect(peer);
  TwoColumnFormat("5", "\n");
  host_.AddRow("rows", {host::Value::Latin1("a"), host::Value::Latin1("b")});
  ASSERT_EQ(Call("TCP.SetChunkSize", {Arg::Ref("s"), Arg::Num(256)}), 0);
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn"), Arg::Text(std::string(300, 'p'))}), 0);
  EXPECT_EQ(peer.Receive(155 + 4), std::string(155, 'p') + std::string("a\0b\n", 4));
}

TEST_P(SendCommands, ListDataReleasesTheDispatch) {
  LoopbackPeer peer;
  Connect(peer);
  TwoColumnFormat(",", "\r");
  host_.AddRow("rows", {host::Value::Latin1("x"), host::Value::Latin1("y")});
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), true);
  blockview::Of(unicode()).SetCounters(Block(), Slot("s"), 1, 0);
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn")}), 0);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.dispatchCount, 0);
  EXPECT_EQ(v.readyForDispatch, 1);
  host_.PumpPending();
  EXPECT_EQ(Delivered(dataIsWaiting_), 1);
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), false);
}

// The end of a send thread reopens the dispatch and announces it: with a
// dispatched request and no traffic after it, its answer releases it, and a
// second answer on the same connection lowers nothing more (the request
// was answered once) but announces the open gate too.
TEST_P(SendCommands, EverySendThreadAnnouncesTheOpenGate) {
  LoopbackPeer peer;
  Connect(peer);
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), true);
  blockview::Of(unicode()).SetCounters(Block(), Slot("s"), 1, 0);
  host_.SetText("text", "one");
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  host_.SetText("text", "two");
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  EXPECT_EQ(peer.Receive(6), "onetwo");
  ASSERT_TRUE(SendDone());
  host_.PumpPending();
  blockview::Settings v = View("s");
  EXPECT_EQ(v.dispatchCount, 0);
  EXPECT_EQ(v.readyForDispatch, 1);
  // Once for each answer, after its end, but never while one is still
  // pending: the pass it asks for serves whatever is waiting.
  EXPECT_GE(Delivered(dataIsWaiting_), 1);
  EXPECT_LE(Delivered(dataIsWaiting_), 2);
  EXPECT_EQ(v.dataWaitingPending, 0) << "no announcement is left owed";
  EXPECT_EQ(v.busyCount, 0);
  EXPECT_GE(v.busyPeak, 1);
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), false);
}

TEST_P(SendCommands, FilesGoOutWithTheirPrefix) {
  LoopbackPeer peer;
  Connect(peer);
  // A small file, and one more than the connection takes at once, whose
  // rest a thread sends after the command.
  for (const size_t size : {size_t{100000}, size_t{12} << 20}) {
    std::string content(size, 0);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(directory_.path() / "data.bin", std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("data.bin"), Arg::Text("HDR:")}), 0);
    EXPECT_EQ(peer.Receive(4 + content.size()), "HDR:" + content) << size;
  }
  std::ofstream(directory_.path() / "empty.bin", std::ios::binary);
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("empty.bin"), Arg::Text("only")}), 0);
  // Taken whole at once: the answer ended in the command.
  EXPECT_EQ(View("s").state, 4) << "Active as the command returns";
  EXPECT_EQ(View("s").lock, 0);
  EXPECT_EQ(peer.Receive(4), "only");
  ASSERT_TRUE(SendDone());
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("missing.bin")}), 12);
  EXPECT_EQ(View("s").state, 0);
  EXPECT_EQ(First().socket, -1);
}

TEST_P(SendCommands, AnEmptyPathGives3AndClosed) {
  LoopbackPeer peer;
  Connect(peer);
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("")}), 3);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.state, 0);
  EXPECT_EQ(v.lock, 0);
  EXPECT_EQ(v.busyCount, 0);
  EXPECT_EQ(First().socket, -1);
}

// A reset peer stops the file thread at its first failed send.
TEST_P(SendCommands, AFileThreadStopsAtTheFirstFailedSend) {
  LoopbackPeer peer;
  Connect(peer);
  std::ofstream(directory_.path() / "big.bin", std::ios::binary) << std::string(8 * 1024 * 1024, 'f');
  peer.Reset();
  plat::SleepMilliseconds(20);
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("big.bin")}), 0);
  ASSERT_TRUE(SendDone());
  EXPECT_EQ(View("s").lock, 0);
}

TEST_P(SendCommands, UdpDatagramsReachALoopbackSocket) {
  const plat::SocketHandle receiver = plat::OpenSocket(plat::SocketType::Datagram);
  ASSERT_EQ(plat::BindSocket(receiver, plat::MakeSocketAddress(0x7F000001, 0)), 0);
  plat::SetSocketOption(receiver, plat::SocketOption::ReceiveTimeout, 5000);
  plat::SocketAddress local;
  plat::GetLocalAddress(receiver, &local);
  host_.SetText("text", "datagram \xE9");
  EXPECT_EQ(
      Call("TCP.SendUDPData", {Arg::Num(datatest::kLoopbackIpNumber), Arg::Num(plat::PortOf(local)), Arg::Ref("text")}),
      0);
  char buffer[64] = {};
  plat::SocketAddress from;
  EXPECT_EQ(plat::RecvFromSocket(receiver, buffer, sizeof buffer, 0, &from), 10);
  EXPECT_EQ(std::string(buffer, 10), "datagram \xE9");
  host_.SetBinary("bin", {9, 0, 9});
  EXPECT_EQ(
      Call("TCP.SendUDPData", {Arg::Num(datatest::kLoopbackIpNumber), Arg::Num(plat::PortOf(local)), Arg::Ref("bin")}),
      0);
  EXPECT_EQ(plat::RecvFromSocket(receiver, buffer, sizeof buffer, 0, &from), 3);
  const int64_t sockets = plat::LiveSocketCount();
  EXPECT_EQ(Call("TCP.SendUDPData", {Arg::Num(0), Arg::Num(plat::PortOf(local)), Arg::Ref("text")}), 3);
  EXPECT_EQ(plat::LiveSocketCount(), sockets) << "no socket made for address 0";
  EXPECT_EQ(Call("TCP.SendUDPData", {Arg::Num(1), Arg::Num(2)}), 3);
  plat::CloseSocket(receiver);
}

TEST_P(SendCommands, DeferSendAndBlockHandlers) {
  LoopbackPeer peer;
  Connect(peer);
  blockview::Of(unicode()).SetCounters(Block(), Slot("s"), 1, 0);
  EXPECT_EQ(Call("TCP.DeferSend", {Arg::Ref("conn")}), 0);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.dispatchCount, 0) << "a client session's connection: only the count falls";
  EXPECT_EQ(v.readyForDispatch, 0);
  EXPECT_EQ(Call("TCP.DeferSend", {Arg::Ref("conn")}), 0);
  EXPECT_EQ(View("s").dispatchCount, 0) << "never below 0";
  EXPECT_EQ(Call("TCP.DeferSend", {}), 3);
  EXPECT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(1)}), 0);
  host_.PumpPending();
  EXPECT_EQ(Delivered(dataIsWaiting_), 0);
  EXPECT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(0)}), 0);
  host_.PumpPending();
  EXPECT_EQ(Delivered(dataIsWaiting_), 1);
  EXPECT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("conn"), Arg::Num(0)}), 8);
  blockview::Of(unicode()).SetNetService(Block(), Slot("s"), true);
  EXPECT_EQ(Call("TCP.BlockHandlers", {Arg::Ref("s"), Arg::Num(0)}), 15);
  blockview::Of(unicode()).SetNetService(Block(), Slot("s"), false);
}

// Every allocation of a send failing in turn: a code, and no block, lock
// or count left behind.
TEST_P(SendCommands, AllocationsThatFail) {
  LoopbackPeer peer;
  Connect(peer);
  host_.SetText("text", "abc");
  std::ofstream(directory_.path() / "f.bin", std::ios::binary) << "file";
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    plat::faults::FailNthAllocation(n);
    const int code = Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")});
    plat::faults::ResetFaults();
    // 3: the host could not hand the value over.
    EXPECT_TRUE(code == 0 || code == 2 || code == 3) << code;
    ASSERT_TRUE(SendDone());
    host_.PumpPending();
    plat::faults::FailNthAllocation(n);
    const int file = Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("f.bin")});
    plat::faults::ResetFaults();
    EXPECT_TRUE(file == 0 || file == 2) << file;
    ASSERT_TRUE(SendDone());
    blockview::Settings v = View("s");
    EXPECT_EQ(v.lock, 0);
    EXPECT_EQ(v.busyCount, 0);
  }
  peer.Close();
}

INSTANTIATE_BOTH_BUILDS(SendCommands);

class TlsSendCommands : public datatest::TlsData<SendCommands> {};

TEST_P(TlsSendCommands, SendsGoOutOverTls) {
  datatest::TlsPeer server = Server();
  ASSERT_NO_FATAL_FAILURE(ConnectTls(server));
  host_.SetText("text", "over TLS\n");
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("text")}), 0);
  TwoColumnFormat(",", "\n");
  host_.AddRow("rows", {host::Value::Latin1("k"), host::Value::Latin1("v")});
  EXPECT_EQ(Call("TCP.SendListData", {Arg::Ref("conn")}), 0);
  std::ofstream(directory_.path() / "f.txt") << "file line\n";
  EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text("f.txt")}), 0);
  ASSERT_TRUE(SendDone());
  ASSERT_TRUE(
      host_.PumpUntil([&] { return server.Said().find("file line") != std::string::npos; }, std::chrono::seconds(5)))
      << server.Said();
  const std::string said = server.Said();
  EXPECT_LT(said.find("over TLS"), said.find("k,v"));
  EXPECT_LT(said.find("k,v"), said.find("file line"));
}

// A value large enough to be copied in pieces while it goes out over TLS.
// Large values over TLS: a binary one (copied while it goes out) and a
// text one, which the command begins and whose rest, the part the
// connection did not take at once, a thread finishes from the same bytes.
TEST_P(TlsSendCommands, ALargeValueGoesOutWhole) {
  datatest::TlsPeer server = Server();
  ASSERT_NO_FATAL_FAILURE(ConnectTls(server));
  struct Case {
    bool binary;
    size_t size;
    char fill, mark;
  };
  size_t said = 0;
  for (const Case& value : {Case{true, 5 * 1024 * 1024, 't', '@'}, Case{false, 12 * 1024 * 1024, 'u', '#'}}) {
    SCOPED_TRACE(value.binary ? "binary" : "text");
    const std::string mark(4, value.mark);
    std::string bytes(value.size, value.fill);
    for (size_t i = value.size - 4; i < value.size; ++i) bytes[i] = value.mark;
    if (value.binary)
      host_.SetBinary("bin", host::Bytes(bytes.begin(), bytes.end()));
    else
      host_.SetText("text", bytes);
    EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref(value.binary ? "bin" : "text")}), 0);
    ASSERT_TRUE(SendDone());
    ASSERT_TRUE(
        host_.PumpUntil([&] { return server.Said().find(mark, said) != std::string::npos; }, std::chrono::seconds(20)));
    const std::string all = server.Said();
    const size_t end = all.find(mark, said);
    EXPECT_EQ(all.find(std::string(value.size - 4, value.fill), said), end - (value.size - 4))
        << "every byte, in order";
    said = end + 4;
  }
  host_.SetBinary("bin", {});
  host_.SetText("text", "");
}

INSTANTIATE_BOTH_BUILDS(TlsSendCommands);

}  // namespace
