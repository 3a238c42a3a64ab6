// The read commands on client connections, against loopback peers of the
// test's own and openssl s_server, in both builds.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fault_injection.h"
#include "tests/transfer/data_fixture.h"
#include "tests/transfer/tls_peer.h"

namespace {

using datatest::DataTest;
using datatest::LoopbackPeer;
using host::Arg;

// Adds to the connection fixture the host variables that the read commands fill: a text, a binary
// and a number. Tests pass them by reference and then read them back from the host.
class ReadCommands : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    host_.DefineText("line");
    host_.DefineBinary("bin");
    host_.DefineNumber("count");
  }
  void TearDown() override {
    // Injected faults are cleared first, so that the base class waits for the data threads and
    // makes its closing checks with none in force.
    plat::faults::ResetFaults();
    DataTest::TearDown();
  }
  // Expects the command to return 0 and hands back what it stored in "line". With the default 0
  // the bytes come back unconverted, and 1 asks for the conversion.
  std::string ReadLine(double xlate = 0) {
    EXPECT_EQ(Call("TCP.ReadLine", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(xlate)}), 0);
    return host_.Text("line");
  }
};

TEST_P(ReadCommands, ReadLineEndsAtCrAndLeavesTheLf) {
  LoopbackPeer peer;
  Connect(peer);
  // The first read stops at the CR and leaves the LF. The second therefore returns that LF plus
  // "second", and the third, with conversion on, drops its leading LF and returns "third".
  peer.Send("first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(ReadLine(), "first");
  EXPECT_EQ(ReadLine(), "\nsecond") << "the LF after a CR begins the next line";
  EXPECT_EQ(ReadLine(1), "third") << "the conversion drops it";
  EXPECT_EQ(View("s").state, 15) << "Reading";
  peer.Send("half a line");
  // No CR ever comes, so the eleven bytes already sent are not returned. The command still gives
  // 0, as ReadLine checks.
  peer.Close();
  EXPECT_EQ(ReadLine(), "") << "a close in mid-line gives an empty line";
}

TEST_P(ReadCommands, ReadLineConvertsWithTheAlias) {
  LoopbackPeer peer;
  Connect(peer);
  host_.DefineText("patt");
  host_.DefineText("proc");
  host_.DefineNumber("cid");
  host_.DefineText("dataIn");
  host_.DefineList("handlers", {"patt", "proc"});
  host_.AddRow("handlers", {host::Value::Latin1("GET"), host::Value::Latin1("Answer")});
  // The last argument makes '|' the session's alias, which replaces '&' when a line is converted.
  ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("s"), Arg::Ref("handlers"), Arg::Text("patt"), Arg::Text("proc"),
                                           Arg::Text("cid"), Arg::Text("dataIn"), Arg::Text("|")}),
            0);
  // '&' becomes '|', %41 becomes 'A' and '+' becomes a space, while %zz is not a hex escape and
  // stays as it is.
  peer.Send("a=1&b=%41+c%zz\r");
  EXPECT_EQ(ReadLine(1), "a=1|b=A c%zz");
  peer.Send("x&y%e9\r");
  // 65537 is 1 in its low 16 bits, so the conversion is on. %e9 also shows that lower-case hex
  // digits are accepted.
  EXPECT_EQ(host_.Call("TCP.ReadLine", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(65536 + 1)}).code(), 0);
  EXPECT_EQ(host_.Text("line"), "x|y\xE9") << "xlateFlag's low 16 bits";
}

// 32000 bytes without CR: the first 31999 come back, the 32000th is read
// and dropped, the rest stays for the next read.
TEST_P(ReadCommands, ALineStopsAt32000Bytes) {
  LoopbackPeer peer;
  Connect(peer);
  std::string bytes(32000, 'x');
  // The marks show where the cut falls: 'y' is the 31999th byte and must end the line, and 'z' is
  // the 32000th and must vanish.
  bytes[31998] = 'y';
  bytes[31999] = 'z';
  peer.Send(bytes + "rest\r");
  const std::string line = ReadLine();
  EXPECT_EQ(line.size(), 31999u);
  EXPECT_EQ(line.back(), 'y');
  // Neither "zrest" nor an empty line: the dropped byte is gone and the next line starts right
  // behind it.
  EXPECT_EQ(ReadLine(), "rest");
}

// Lines about the length that the text handed to the host is widened in
// place up to, with bytes beyond ASCII: each comes back whole.
TEST_P(ReadCommands, LinesAroundTheInPlaceLengthComeBackWhole) {
  LoopbackPeer peer;
  Connect(peer);
  for (size_t length : {254u, 255u, 256u, 257u}) {
    std::string line;
    // Every second byte is 0xE9, so a byte that is lost, doubled or widened wrongly changes the
    // text on either side of the 256 boundary.
    for (size_t i = 0; i < length; ++i) line += static_cast<char>(i % 2 ? '\xE9' : 'a' + i % 26);
    peer.Send(line + "\r");
    EXPECT_EQ(ReadLine(), line) << length;
  }
}

TEST_P(ReadCommands, ReadBytesInPiecesAndAppendedToBinary) {
  LoopbackPeer peer;
  Connect(peer);
  // The ten bytes arrive in two pieces 50 ms apart, so a read that returned after the first piece
  // would give only "abcd".
  std::thread later([&] {
    peer.Send("abcd");
    plat::SleepMilliseconds(50);
    peer.Send("efghij");
  });
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(10)}), 0);
  // The thread uses the peer's socket too, so it has to end before this test sends on that socket
  // again.
  later.join();
  EXPECT_EQ(host_.Text("line"), "abcdefghij");
  // The three bytes set beforehand show that a binary target is appended to, whereas a text target
  // is replaced.
  host_.SetBinary("bin", {1, 2, 3});
  peer.Send("XYZ");
  // Count 0 takes only what is already waiting, so the bytes need time to cross the loopback
  // before the call.
  plat::SleepMilliseconds(20);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("bin"), Arg::Num(0)}), 0);
  EXPECT_EQ(host_.Binary("bin"), (host::Bytes{1, 2, 3, 'X', 'Y', 'Z'}));
  // Count 0 on text: what waits; with xlateFlag exactly those bytes decoded.
  peer.Send("p%41q&r");
  plat::SleepMilliseconds(20);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(0), Arg::Num(1)}), 0);
  // The seven bytes sent become five, since %41 shrinks to 'A' and '&' is replaced by itself.
  EXPECT_EQ(host_.Text("line"), "pAq&r") << "the alias is '&' by default";
}

// A full read area: exactly the bytes read are decoded (no terminator is
// needed behind them).
TEST_P(ReadCommands, ReadBytesDecodesAFullReadArea) {
  LoopbackPeer peer;
  Connect(peer);
  // Each '+' turns into a space when decoded, so a byte left undecoded at the end of the area
  // would show.
  const std::string bytes(32756, '+');
  // Sending from a second thread keeps the test from blocking should the socket buffers fill
  // before the read begins.
  std::thread sender([&] { peer.Send(bytes + "tail"); });
  // The 40000 asked for is more than the read area holds, so the call succeeds with 32756 bytes
  // and leaves "tail" for the next read.
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(40000), Arg::Num(1)}), 0);
  sender.join();
  EXPECT_EQ(host_.Text("line"), std::string(32756, ' '));
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(4)}), 0);
  EXPECT_EQ(host_.Text("line"), "tail");
}

TEST_P(ReadCommands, ReadBytesOnAClosedPeerGives6AndClosed) {
  LoopbackPeer peer;
  Connect(peer);
  // Two of the five bytes asked for arrive before the close, so the read has begun when it finds
  // the connection ended.
  peer.Send("ab");
  peer.Close();
  // Logging has to be on before the read, or there would be no box to compare below.
  LoggingOn();
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(5)}), 6);
  EXPECT_EQ(View("s").state, 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Socket closed prematurely by remote while receiving data!"});
}

// A peer that sends nothing: the READ time-out bounds the wait, which
// fails as the recv table gives 10060.
TEST_P(ReadCommands, AReadOfASilentPeerTimesOut) {
  LoopbackPeer peer;
  Connect(peer);
  ASSERT_EQ(Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("READ"), Arg::Num(2)}), 0);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(5)}), 6);
  blockview::SessionView v = blockview::Of(unicode()).SessionOf(Block(), Slot("s"));
  EXPECT_EQ(v.first.errorText, "Recv failed! Unmapped error code.");
  EXPECT_EQ(v.first.errorCode, 10060);
}

// The id of a connection whose client session was closed names a record
// with no receive buffer.
TEST_P(ReadCommands, AReadOnAClosedSessionsRecordGives8) {
  LoopbackPeer peer;
  Connect(peer);
  // "conn" keeps its old number after the close, so the next call reaches a record that is no
  // longer in use.
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("s")}), 0);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(5)}), 8);
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Num(0), Arg::Ref("line"), Arg::Num(5)}), 8);
  // A missing argument gives 3, unlike the 8 for a connection that cannot be read.
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line")}), 3);
  EXPECT_EQ(Call("TCP.ReadLine", {Arg::Ref("conn")}), 3);
}

TEST_P(ReadCommands, ReadListDataReadsRowsOfTheFormat) {
  LoopbackPeer peer;
  Connect(peer);
  // This call has to come before TwoColumnFormat, because the missing format is what it checks.
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(2)}), 15) << "no list format yet";
  TwoColumnFormat(",", "\r");
  // A comma ends c1 and a CR ends c2. The call for two rows leaves "next,x" unread for the call
  // after it, and without conversion %41 and '+' stay as sent.
  peer.Send("a,b\rc%41,d+e\rnext,x\r");
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(2)}), 0);
  ASSERT_EQ(host_.RowCount("rows"), 2);
  EXPECT_EQ(host_.CellText("rows", 1, "c1"), "a");
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "b");
  EXPECT_EQ(host_.CellText("rows", 2, "c1"), "c%41");
  EXPECT_EQ(host_.CellText("rows", 2, "c2"), "d+e");
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(0), Arg::Num(1)}), 0) << "0 rows reads one";
  // One row and not three: each call replaces the rows of the call before.
  ASSERT_EQ(host_.RowCount("rows"), 1);
  EXPECT_EQ(host_.CellText("rows", 1, "c1"), "next");
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "x");
}

// Cells that arrive in pieces, and a cell of 32000 bytes or more, which is
// cut as a single read cuts it: the first 31999 bytes, the 32000th dropped,
// the rest read as the next cell.
TEST_P(ReadCommands, ListCellsInPiecesAndLongCells) {
  LoopbackPeer peer;
  Connect(peer);
  TwoColumnFormat(",", "\r");
  // The first piece ends inside the cell "c", whose delimiter comes 50 ms later, so the cell has
  // to be joined from two receives.
  peer.Send("a,b\rc");
  std::thread later([&] {
    plat::SleepMilliseconds(50);
    peer.Send(",d\r" + std::string(33000, 'L') + ",e\rlast,");
  });
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(3)}), 0);
  later.join();
  ASSERT_EQ(host_.RowCount("rows"), 3);
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "b");
  EXPECT_EQ(host_.CellText("rows", 2, "c1"), "c");
  EXPECT_EQ(host_.CellText("rows", 2, "c2"), "d");
  EXPECT_EQ(host_.CellText("rows", 3, "c1"), std::string(31999, 'L'));
  // Of the 33000 bytes, 31999 fill c1 and one is dropped, which leaves 1000 for c2. The comma that
  // would have ended c1 is now plain data, because c2 ends only at a CR.
  EXPECT_EQ(host_.CellText("rows", 3, "c2"), std::string(1000, 'L') + ",e");
  // "last," is complete up to its comma, so c1 is filled, and all cells after it are empty
  // although the command still returns 0.
  peer.Close();
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(2)}), 0);
  EXPECT_EQ(host_.CellText("rows", 1, "c1"), "last");
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "") << "the peer closed";
  EXPECT_EQ(host_.CellText("rows", 2, "c1"), "");
}

TEST_P(ReadCommands, ReadFileDataStoresWhatHasArrived) {
  LoopbackPeer peer;
  Connect(peer);
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("out.bin")}), 0);
  EXPECT_TRUE(directory_.Exists("out.bin"));
  EXPECT_EQ(directory_.Read("out.bin"), "");
  std::string bytes(70000, 'q');
  bytes += "%41";
  peer.Send(bytes);
  plat::SleepMilliseconds(50);
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("out.bin"), Arg::Num(0)}), 0);
  EXPECT_EQ(directory_.Read("out.bin"), bytes);
  peer.Send("+%41");
  plat::SleepMilliseconds(50);
  EXPECT_EQ(Call("TCP.ReadFileData",
                 {Arg::Ref("conn"), Arg::Text("out.bin"), Arg::Num(1), Arg::Num(0), Arg::Num(0), Arg::Num(1)}),
            0);
  EXPECT_EQ(directory_.Read("out.bin"), " A") << "replaced, and converted";
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("")}), 12);
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text(directory_.path().string())}), 12);
}

TEST_P(ReadCommands, DataAvailableCountsUpTo8192) {
  LoopbackPeer peer;
  Connect(peer);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")}), 0);
  EXPECT_EQ(host_.Number("count"), 0);
  peer.Send(std::string(10000, 'z'));
  plat::SleepMilliseconds(50);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")}), 0);
  EXPECT_EQ(host_.Number("count"), 8192);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("s"), Arg::Ref("count")}), 0) << "a client session's connection";
  EXPECT_EQ(host_.Number("count"), 8192);
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), true);
  host_.SetNumber("count", 0);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("s"), Arg::Ref("count")}), 3);
  blockview::Of(unicode()).MarkListening(Block(), Slot("s"), false);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn")}), 3);
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Num(77), Arg::Ref("count")}), 8);
}

// Whatever a line read took from the socket beyond its CR is the next
// read's, whichever command that is: each byte reaches host code once, in
// the order sent.
TEST_P(ReadCommands, ReadsAfterALineTakeTheBytesThatFollowIt) {
  LoopbackPeer peer;
  Connect(peer);
  TwoColumnFormat(",", "\n");
  // One send holds a part for each command in turn: a line, 4 bytes, 9000 bytes, a list row ending
  // in LF, and a tail for the file. A byte lost or read twice would shift every later part.
  peer.Send("line\rABCD" + std::string(9000, 'w') + "k1,v1\nTail bytes");
  plat::SleepMilliseconds(50);
  EXPECT_EQ(ReadLine(), "line");
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")}), 0);
  EXPECT_EQ(host_.Number("count"), 8192) << "the bytes behind the line wait";
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(4)}), 0);
  EXPECT_EQ(host_.Text("line"), "ABCD");
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(9000)}), 0);
  EXPECT_EQ(host_.Text("line"), std::string(9000, 'w'));
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(1)}), 0);
  EXPECT_EQ(host_.CellText("rows", 1, "c1"), "k1");
  EXPECT_EQ(host_.CellText("rows", 1, "c2"), "v1");
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("tail.bin")}), 0);
  EXPECT_EQ(directory_.Read("tail.bin"), "Tail bytes");
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")}), 0);
  // Zero shows that the bytes set aside by the line read and those in the socket have both been
  // used up.
  EXPECT_EQ(host_.Number("count"), 0) << "nothing left";
  // Binary count 0 takes what waits: the bytes behind a line and those the
  // socket holds behind them.
  peer.Send("x\r123");
  plat::SleepMilliseconds(20);
  EXPECT_EQ(ReadLine(), "x");
  // Emptied first, because a binary target is appended to.
  host_.SetBinary("bin", {});
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("bin"), Arg::Num(0)}), 0);
  EXPECT_EQ(host_.Binary("bin"), (host::Bytes{'1', '2', '3'}));
}

// Bytes a line read took along wait as surely as bytes in the socket: once
// a send has made the connection Active again, TCP.Status finds them.
TEST_P(ReadCommands, StatusSeesTheBytesBehindALine) {
  LoopbackPeer peer;
  Connect(peer);
  host_.DefineNumber("status");
  peer.Send("first\rsecond\r");
  // Both lines should have arrived by the time of the read, so that it can take the second along
  // with the first.
  plat::SleepMilliseconds(20);
  EXPECT_EQ(ReadLine(), "first");
  EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Text("ok")}), 0);
  // The send runs on its own thread, and the status is asked only after that thread has ended.
  ASSERT_TRUE(SendDone());
  EXPECT_EQ(peer.Receive(2), "ok");
  EXPECT_EQ(Call("TCP.Status", {Arg::Ref("conn"), Arg::Ref("status")}), 0);
  EXPECT_EQ(host_.Number("status"), 6) << "DataWaiting";
  // The line is still there, so asking for the status did not use it up.
  EXPECT_EQ(ReadLine(), "second");
}

INSTANTIATE_BOTH_BUILDS(ReadCommands);

// The same reads over TLS, against openssl s_server.
class TlsReadCommands : public datatest::TlsData<ReadCommands> {};

TEST_P(TlsReadCommands, LinesBytesListsAndFiles) {
  datatest::TlsPeer server = Server();
  ASSERT_NO_FATAL_FAILURE(ConnectTls(server, 5));
  TwoColumnFormat(",", "\n");
  server.Write("Hello\r\nWorld %41&b\r");
  EXPECT_EQ(ReadLine(), "Hello");
  EXPECT_EQ(ReadLine(1), "World A&b");
  server.Write("ABCDEFGHIJ");
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(4)}), 0);
  EXPECT_EQ(host_.Text("line"), "ABCD");
  EXPECT_EQ(Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(6)}), 0);
  EXPECT_EQ(host_.Text("line"), "EFGHIJ");
  server.Write("K1,V1\nK2,V2\n");
  EXPECT_EQ(Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(2)}), 0);
  ASSERT_EQ(host_.RowCount("rows"), 2);
  EXPECT_EQ(host_.CellText("rows", 2, "c1"), "K2");
  EXPECT_EQ(host_.CellText("rows", 2, "c2"), "V2");
  // Nothing waits: the peek and the file read end within their bound.
  EXPECT_EQ(Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")}), 0);
  EXPECT_EQ(host_.Number("count"), 0);
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("empty.bin")}), 0);
  EXPECT_EQ(directory_.Read("empty.bin"), "");
  server.Write("File bytes");
  ASSERT_TRUE(host_.PumpUntil(
      [&] {
        Call("TCP.DataAvailable", {Arg::Ref("conn"), Arg::Ref("count")});
        return host_.Number("count") > 0;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(host_.Number("count"), 10);
  EXPECT_EQ(Call("TCP.ReadFileData", {Arg::Ref("conn"), Arg::Text("file.bin")}), 0);
  EXPECT_EQ(directory_.Read("file.bin"), "File bytes");
}

INSTANTIATE_BOTH_BUILDS(TlsReadCommands);

}  // namespace
