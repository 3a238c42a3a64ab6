// The sentence tables and the common reporting rule, on records of our
// own: what each table shows, records and does to the connection's state.
#include "transfer/error_report.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/transfer/frame_stand_in.h"

namespace {

using transfer::ErrorTable;
using transfer::ReportFailure;

class ErrorReport : public testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<frame::SharedState>();
    frame::sharedState = state_.get();
    // Boxes appear only with logging on. The test of the silent case turns it off again for
    // itself.
    state_->loggingOn = 1;
    connection_ = std::make_unique<frame::Connection>();
    // The trace lines end in this number, which is how a test sees that the right connection was
    // named.
    connection_->number = 7;
    connection_->state = frame::Active;
    standin::boxes.clear();
    standin::traceLines.clear();
  }
  // The global is cleared while state_ is still alive, so it never points at a destroyed block
  // between tests.
  void TearDown() override { frame::sharedState = nullptr; }

  // The text is copied into the returned string while the lock is still held, because the guard is
  // released only after the return value is built.
  std::string ErrorText() {
    plat::ScopedLock guard(connection_->errorLock);
    return connection_->errorText;
  }
  int32_t ErrorCode() {
    plat::ScopedLock guard(connection_->errorLock);
    return connection_->errorCode;
  }
  // Writes the empty text and code 0, the same values the table test expects after a failure that
  // is not recorded.
  void ClearRecord() { transfer::RecordError(*connection_, "", 0); }

  std::unique_ptr<frame::SharedState> state_;
  std::unique_ptr<frame::Connection> connection_;
};

// One call of ReportFailure and all that it may change: the box, the connection's record, the
// return value and the state.
struct Case {
  ErrorTable table;
  int32_t code;
  // A row with `recorded` set needs a sentence here, because the test compares the recorded text
  // with this pointer and a null would not be a valid string.
  const char* sentence;  // shown; null for none
  bool recorded;
  int32_t result;
  int32_t state;  // the state after, from Active
};

// The same code can differ by table, so a row holds for its own table only. Code 10054 is silent
// and sets Reset for Send and Recv, with results 0 and 1, while ReceiveThreadRecv shows and
// records it and leaves the state Active. Code 10060 is unmapped for Send but has its own sentence
// for Peek.
const Case kCases[] = {
    {ErrorTable::Send, 15, "Send failed! The SSL object wants a read or write to progress further.", true, 1,
     frame::Active},
    {ErrorTable::Send, 10004, "Send failed! The (blocking) call was canceled using WSACancelBlockingCall.", false, 0,
     frame::Active},
    {ErrorTable::Send, 10036, "Send failed! A blocking Windows Sockets operation is in progress.", false, 0,
     frame::Active},
    {ErrorTable::Send, 10053, "Send failed! The virtual circuit was aborted due to timeout or other failure.", true, 1,
     frame::Abort},
    {ErrorTable::Send, 10054, nullptr, false, 0, frame::Reset},
    {ErrorTable::Send, 10058,
     "Send failed! The socket has been shut down; it is not possible to recv on a socket after shutdown has been "
     "invoked with how set to 0 or 2.",
     true, 1, frame::Shutdown},
    {ErrorTable::Send, 10060, "Send failed! Unmapped error code.", true, 1, frame::Active},
    {ErrorTable::Recv, 17, "Recv failed! The SSL object reports an I/O or protocol error.", true, 1, frame::Active},
    {ErrorTable::Recv, 10053, "Recv failed! The virtual circuit was aborted due to timeout or other failure.", true, 1,
     frame::Abort},
    {ErrorTable::Recv, 10054, nullptr, false, 1, frame::Reset},
    {ErrorTable::Recv, 10060, "Recv failed! Unmapped error code.", true, 1, frame::Active},
    {ErrorTable::ReceiveThreadRecv, 10054, "Recv failed! The virtual circuit was reset by the remote side.", true, 1,
     frame::Active},
    {ErrorTable::ReceiveThreadRecv, 10053,
     "Recv failed! The virtual circuit was aborted due to timeout or other failure.", true, 1, frame::Active},
    {ErrorTable::Peek, 10060,
     "Recv with MSG_PEEK failed! The connection has been dropped because of a network failure or because the peer "
     "system failed to respond.",
     false, 1, frame::Active},
    {ErrorTable::Peek, 10061, nullptr, false, 1, frame::Active},
    {ErrorTable::ReceiveThreadPeek, 10054,
     "Recv with MSG_PEEK failed! The virtual circuit was reset by the remote side.", true, 1, frame::Active},
    {ErrorTable::ReceiveThreadPeek, 10060, "Recv with MSG_PEEK failed! Unmapped error code.", true, 1, frame::Active},
    {ErrorTable::ReceiveThreadPeek, 10014, "Recv with MSG_PEEK failed! Unmapped error code.", true, 1, frame::Active},
    {ErrorTable::SetSocketOption, 10038, "Setsockopt failed! The descriptor is not a socket.", false, 1, frame::Active},
    {ErrorTable::SetSocketOption, 10054, nullptr, false, 1, frame::Active},
    {ErrorTable::Accept, 17, "Accept failed! The SSL object reports an I/O or protocol error.", true, 1, frame::Active},
    {ErrorTable::Accept, 18, "Accept failed! The SSL object reports an X509 certificate lookup problem.", true, 1,
     frame::Active},
    {ErrorTable::Accept, 99, nullptr, false, 1, frame::Active},
    {ErrorTable::Connect, 10061, "Connect failed! The attempt to connect was forcefully rejected.", true, 1,
     frame::Active},
};

TEST_F(ErrorReport, EachTableShowsRecordsAndChangesStateByItsRule) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.table)) + " code " + std::to_string(c.code));
    standin::boxes.clear();
    // All rows share one connection, so without this a row that records nothing would find the
    // text and code of the row before it.
    ClearRecord();
    // Rows such as Send 10053 leave the state at Abort. Each row's expected state assumes a start
    // from Active.
    connection_->state = frame::Active;
    EXPECT_EQ(ReportFailure(c.table, connection_.get(), c.code), c.result);
    // Comparing the whole list also catches a second box or an unexpected one, not just a wrong
    // sentence.
    EXPECT_EQ(standin::boxes, c.sentence ? std::vector<std::string>{c.sentence} : std::vector<std::string>{});
    EXPECT_EQ(ErrorText(), c.recorded ? c.sentence : "");
    EXPECT_EQ(ErrorCode(), c.recorded ? c.code : 0);
    EXPECT_EQ(connection_->state.load(), c.state);
  }
}

TEST_F(ErrorReport, NothingIsShownWithLoggingOffButTheRecordIsKept) {
  state_->loggingOn = 0;
  // The return value is the same 1 that a shown failure gives, so logging affects the box alone.
  EXPECT_EQ(ReportFailure(ErrorTable::Recv, connection_.get(), 10057), 1);
  EXPECT_TRUE(standin::boxes.empty());
  EXPECT_EQ(ErrorText(), "Recv failed! The socket is not connected.");
  EXPECT_EQ(ErrorCode(), 10057);
}

TEST_F(ErrorReport, ResetsWithoutASentenceLeaveATraceLine) {
  (void)ReportFailure(ErrorTable::Send, connection_.get(), 10054);
  (void)ReportFailure(ErrorTable::Recv, connection_.get(), 10054);
  EXPECT_EQ(standin::traceLines,
            (std::vector<std::string>{
                "ERROR STEP 4: Send failed! The virtual circuit was reset by the remote side on connection number: 7",
                "STEP 2a: Recv failed on connection number: 7"}));
  EXPECT_TRUE(standin::boxes.empty());
}

// The accept and receive-thread peek tables show nothing for code 0.
TEST_F(ErrorReport, CodeZeroIsNotShownWhereTheTableSaysSo) {
  (void)ReportFailure(ErrorTable::ReceiveThreadPeek, connection_.get(), 0);
  // The failure is still recorded with the unmapped sentence. Only the box is held back for code
  // 0.
  EXPECT_TRUE(standin::boxes.empty());
  EXPECT_EQ(ErrorText(), "Recv with MSG_PEEK failed! Unmapped error code.");
}

TEST_F(ErrorReport, SetSocketOptionOnAClosedSocketReturns1AndShowsWhy) {
  // Opening and closing at once yields a handle value that no longer names a socket, which makes
  // the option calls fail with code 10038.
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  plat::CloseSocket(socket);
  EXPECT_EQ(transfer::SetSocketOption(socket, plat::SocketOption::KeepAlive, 1), 1);
  EXPECT_EQ(transfer::SetLingerOption(socket, true, 0), 1);
  // Two equal boxes, one for each failed call, show that the linger option reports through the
  // same table as the plain options.
  EXPECT_EQ(standin::boxes, (std::vector<std::string>{"Setsockopt failed! The descriptor is not a socket.",
                                                      "Setsockopt failed! The descriptor is not a socket."}));
  // The same option on an open socket returns 0, so the 1 above comes from the closed handle and
  // not from the option.
  socket = plat::OpenSocket(plat::SocketType::Stream);
  EXPECT_EQ(transfer::SetSocketOption(socket, plat::SocketOption::KeepAlive, 1), 0);
  plat::CloseSocket(socket);
}

}  // namespace
