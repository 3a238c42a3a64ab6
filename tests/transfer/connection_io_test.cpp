// The connection lock, reading up to a terminator and the xlateFlag
// decoding, on records of our own over loopback sockets.
#include "transfer/connection_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_wait.h"
#include "tests/transfer/frame_stand_in.h"
#include "tests/transfer/loopback_pair.h"
#include "transfer/transport.h"

namespace {

class ConnectionIo : public testing::Test {
 protected:
  void SetUp() override {
    sockets_ = plat::LiveSocketCount();
    frame::sharedState = records_.state.get();
    frame::Connection& c = *records_.connection;
    c.session = records_.session.get();
    c.session->readTimeout = 5;
    c.socket = standin::AcceptLoopbackPeer(&peer_, &c.peer);
    ASSERT_NE(c.socket.load(), plat::kInvalidSocket);
    c.transport = &transfer::PlainTransport();
    // Connected and idle: the host's to read.
    c.state = frame::Active;
    transfer::ApplyReadTimeout(c);
  }
  void TearDown() override {
    transfer::DropReadAhead(*records_.connection);
    plat::CloseSocket(records_.connection->socket.exchange(plat::kInvalidSocket));
    plat::CloseSocket(peer_);
    frame::sharedState = nullptr;
    EXPECT_EQ(plat::LiveSocketCount(), sockets_);
  }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(plat::SendSocket(peer_, bytes.data(), static_cast<int32_t>(bytes.size()), 0),
              static_cast<int32_t>(bytes.size()));
  }
  frame::Connection& c() { return *records_.connection; }

  standin::Records records_;
  plat::SocketHandle peer_ = plat::kInvalidSocket;
  int64_t sockets_ = 0;
};

TEST_F(ConnectionIo, TheLockHoldsItsHoldersNumber) {
  transfer::TakeConnectionLock(c());
  EXPECT_EQ(c().lock.Holder(), plat::CurrentThreadNumber());
  transfer::ReleaseConnectionLock(c());
  EXPECT_EQ(c().lock.Holder(), 0);
}

// A second taker waits for the release; a thread handed the lock holds it
// in its own name and releases it.
TEST_F(ConnectionIo, ASecondTakerWaitsAndAHandOverChangesTheHolder) {
  transfer::TakeConnectionLock(c());
  std::atomic<bool> taken{false};
  std::thread second([&] {
    transfer::TakeConnectionLock(c());
    taken = true;
    transfer::ReleaseConnectionLock(c());
  });
  plat::SleepMilliseconds(50);
  EXPECT_FALSE(taken.load()) << "taken while held";
  transfer::ReleaseConnectionLock(c());
  second.join();
  EXPECT_TRUE(taken.load());

  transfer::TakeConnectionLock(c());
  const int32_t mine = c().lock.Holder();
  int32_t theirs = 0;
  std::thread heir([&] {
    transfer::TakeOverConnectionLock(c());
    theirs = c().lock.Holder();
    transfer::ReleaseConnectionLock(c());
  });
  heir.join();
  // Handed over: the heir has released it.
  c().lock.LetGo();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(c().lock.Holder(), 0);
}

// Several takers at once, each sleeping on the record's release event once
// its tries are spent: every take gets the lock in turn, none is left
// waiting, and what they do under it is never interleaved.
TEST_F(ConnectionIo, ManyTakersEachGetTheLockInTurn) {
  constexpr int kTakers = 6;
  constexpr int kTakes = 300;
  int32_t inside = 0;
  int32_t total = 0;
  std::atomic<int32_t> overlaps{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t)
    takers.emplace_back([&] {
      for (int i = 0; i < kTakes; ++i) {
        const int32_t self = transfer::TakeConnectionLock(c());
        if (++inside != 1) overlaps.fetch_add(1);
        ++total;
        // Long enough for the others to spend their tries and sleep.
        if (i % 50 == 0) plat::SleepMilliseconds(1);
        --inside;
        transfer::ReleaseConnectionLock(c(), self);
      }
    });
  for (std::thread& taker : takers) taker.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(total, kTakers * kTakes);
  EXPECT_EQ(c().lock.Holder(), 0);
}

// A release and a take-over of a free lock: wrong on purpose, so the
// analysis, which would refuse them, is off for these two.
void ReleaseFree(frame::Connection& connection) SOCK_NO_THREAD_SAFETY_ANALYSIS {
  transfer::ReleaseConnectionLock(connection);
}
void TakeOverFree(frame::Connection& connection) SOCK_NO_THREAD_SAFETY_ANALYSIS {
  transfer::TakeOverConnectionLock(connection);
}

TEST_F(ConnectionIo, OnlyTheHolderReleases) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReleaseFree(c()), "released");
  EXPECT_DEATH(TakeOverFree(c()), "holder != 0");
}

// The reader consumes exactly what a byte-by-byte reader would: the bytes
// after the terminator stay for the next read of the connection, whichever
// read that is.
TEST_F(ConnectionIo, ReadUntilByteConsumesUpToTheTerminator) {
  PeerSends("first\rsecond\rrest");
  uint8_t line[transfer::kLineLimit + 8];
  EXPECT_EQ(transfer::ReadUntilByte(c(), '\r', line), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(line), "first");
  EXPECT_EQ(transfer::ReadUntilByte(c(), '\r', line), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(line), "second");
  char rest[8] = {};
  int32_t total = 0;
  for (int i = 0; i < 4 && total < 4; ++i)
    ASSERT_EQ(transfer::RecvOnConnection(c(), rest + total, 4 - total, 0, &total), 0);
  EXPECT_STREQ(rest, "rest");
  plat::ShutdownSocket(peer_, plat::ShutdownHow::Send);
  EXPECT_EQ(transfer::ReadUntilByte(c(), '\r', line), 0) << "the peer closed";
  EXPECT_EQ(line[0], 0);
}

// Bytes read ahead belong to the socket they came from: a record that holds
// another socket (closed and opened again, or accepted anew) shows none of
// them, and reads its new socket's bytes.
TEST_F(ConnectionIo, ReadAheadBytesStayWithTheirSocket) {
  PeerSends("one\rtwo\r");
  uint8_t line[transfer::kLineLimit + 8];
  ASSERT_EQ(transfer::ReadUntilByte(c(), '\r', line), 1);
  for (int i = 0; i < 100 && transfer::ReadAheadCount(c()) < 4; ++i) {
    // The rest of the first send may come with a later read.
    plat::SleepMilliseconds(1);
  }
  int32_t count = 0;
  EXPECT_EQ(transfer::PeekConnection(c(), &count), 4);
  EXPECT_EQ(count, 4) << "the bytes read ahead wait";

  plat::SocketHandle second = plat::kInvalidSocket;
  plat::SocketAddress from;
  const plat::SocketHandle accepted = standin::AcceptLoopbackPeer(&second, &from);
  ASSERT_NE(accepted, plat::kInvalidSocket);
  plat::CloseSocket(c().socket.exchange(accepted));
  c().readAhead.appliedTimeoutMs = 0;
  transfer::ApplyReadTimeout(c());
  EXPECT_EQ(transfer::ReadAheadCount(c()), 0);
  ASSERT_EQ(plat::SendSocket(second, "new\r", 4, 0), 4);
  EXPECT_EQ(transfer::ReadUntilByte(c(), '\r', line), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(line), "new");
  plat::CloseSocket(second);
}

// A send of several megabytes goes out whole and in order (it is written a
// piece at a time).
TEST_F(ConnectionIo, ALargeSendArrivesWholeAndInOrder) {
  std::string bytes((3 << 20) + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::string got;
  std::thread reader([&] {
    std::vector<char> chunk(1 << 16);
    while (got.size() < bytes.size()) {
      const int32_t n = plat::RecvSocket(peer_, chunk.data(), static_cast<int32_t>(chunk.size()), 0);
      if (n <= 0) break;
      got.append(chunk.data(), static_cast<size_t>(n));
    }
  });
  bool failed = true;
  EXPECT_EQ(transfer::SendOnConnection(c(), bytes.data(), static_cast<int32_t>(bytes.size()), 0, &failed), 0);
  EXPECT_FALSE(failed);
  reader.join();
  EXPECT_TRUE(got == bytes) << got.size() << " bytes came";
}

TEST(UrlDecode, Cases) {
  struct Row {
    std::string in, out;
    uint8_t alias;
  };
  const Row rows[] = {
      {"a=1&b=%41+c", "a=1|b=A c", '|'}, {"x&y\r&z", "x|y\r&z", '|'}, {"l\ni\nf", "lif", '&'}, {"%4", "%4", '&'},
      {"%zz%4a", "%zzJ", '&'},           {"100%", "100%", '&'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    std::string text = row.in;
    transfer::UrlDecodeInPlace(text.data(), row.alias);
    EXPECT_STREQ(text.c_str(), row.out.c_str());
  }
  // Exactly the bytes given, with no terminator needed behind them.
  uint8_t bytes[5] = {'%', '4', '1', '+', '%'};
  EXPECT_EQ(transfer::UrlDecode(bytes, 5, '&'), 3u);
  EXPECT_EQ(std::memcmp(bytes, "A %", 3), 0);
  EXPECT_TRUE(transfer::IsHexDigit('f'));
  EXPECT_FALSE(transfer::IsHexDigit('g'));
  const uint8_t pair[2] = {'e', 'A'};
  EXPECT_EQ(transfer::HexPairValue(pair), 0xEA);
}

}  // namespace
