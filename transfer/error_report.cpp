#include "transfer/error_report.h"

#include <cstring>
#include <iterator>

#include "frame/record_life.h"
#include "frame/trace_log.h"

namespace transfer {

namespace {

using frame::Connection;

constexpr int32_t kAnyOther = -1;  // the row every unlisted code falls to
constexpr int32_t kNoChange = -1;  // the row leaves the state alone

struct Row {
  int32_t code;
  const char* sentence;  // null: nothing shown or recorded
  int32_t result;        // 1 failed, 0 go on as after a success
  int32_t state;         // the connection's new state, or kNoChange
};

constexpr Row kSendRows[] = {
    {8, "Send failed! The SSL object has not completed the connection.", 1, kNoChange},
    {15, "Send failed! The SSL object wants a read or write to progress further.", 1, kNoChange},
    {17, "Send failed! The SSL object reports an I/O or protocol error.", 1, kNoChange},
    {18, "Send failed! The SSL object reports an X509 certificate lookup problem.", 1, kNoChange},
    {10004, "Send failed! The (blocking) call was canceled using WSACancelBlockingCall.", 0, kNoChange},  // WSAEINTR
    {10013, "Send failed! The requested address is a broadcast address, but the appropriate flag was not set.", 1,
     kNoChange},  // WSAEACCES
    {10014, "Send failed! The buf argument is not in a valid part of the user address space.", 1,
     kNoChange},                                                                     // WSAEFAULT
    {10022, "Send failed! The socket has not been bound with bind.", 1, kNoChange},  // WSAEINVAL
    {10035, "Send failed! The socket is marked as nonblocking and the receive operation would block.", 1,
     kNoChange},                                                                                 // WSAEWOULDBLOCK
    {10036, "Send failed! A blocking Windows Sockets operation is in progress.", 0, kNoChange},  // WSAEINPROGRESS
    {10038, "Send failed! The descriptor is not a socket.", 1, kNoChange},                       // WSAENOTSOCK
    {10040, "Send failed! The datagram was too large to fit into the specified buffer and was truncated.", 1,
     kNoChange},  // WSAEMSGSIZE
    {10045, "Send failed! MSG_OOB was specified, but the socket is not of type SOCK_STREAM.", 1,
     kNoChange},  // WSAEOPNOTSUPP
    {10050, "Send failed! The Windows Sockets implementation has detected that the network subsystem has failed.", 1,
     kNoChange},  // WSAENETDOWN
    {10052, "Send failed! The connection must be reset because the Windows Sockets implementation dropped it.", 1,
     kNoChange},  // WSAENETRESET
    {10053, "Send failed! The virtual circuit was aborted due to timeout or other failure.", 1,
     frame::Abort},                     // WSAECONNABORTED
    {10054, nullptr, 0, frame::Reset},  // WSAECONNRESET
    {10055, "Send failed! The Windows Sockets implementation reports a buffer deadlock.", 1, kNoChange},  // WSAENOBUFS
    {10057, "Send failed! The socket is not connected.", 1, kNoChange},                                   // WSAENOTCONN
    {10058,
     "Send failed! The socket has been shut down; it is not possible to recv on a socket after shutdown has been "
     "invoked with how set to 0 or 2.",
     1, frame::Shutdown},  // WSAESHUTDOWN
    {10093, "Send failed! A successful WSAStartup must occur before using this function.", 1,
     kNoChange},  // WSANOTINITIALISED
    {kAnyOther, "Send failed! Unmapped error code.", 1, kNoChange},
};
constexpr Row kRecvRows[] = {
    {8, "Recv failed! The SSL object has not completed the connection.", 1, kNoChange},
    {15, "Recv failed! The SSL object wants a read or write to progress further.", 1, kNoChange},
    {17, "Recv failed! The SSL object reports an I/O or protocol error.", 1, kNoChange},
    {18, "Recv failed! The SSL object reports an X509 certificate lookup problem.", 1, kNoChange},
    {10004, "Recv failed! The (blocking) call was canceled using WSACancelBlockingCall.", 1, kNoChange},  // WSAEINTR
    {10022, "Recv failed! The socket has not been bound with bind.", 1, kNoChange},                       // WSAEINVAL
    {10035, "Recv failed! The socket is marked as nonblocking and the receive operation would block.", 1,
     kNoChange},                                                                                 // WSAEWOULDBLOCK
    {10036, "Recv failed! A blocking Windows Sockets operation is in progress.", 1, kNoChange},  // WSAEINPROGRESS
    {10038, "Recv failed! The descriptor is not a socket.", 1, kNoChange},                       // WSAENOTSOCK
    {10040, "Recv failed! The datagram was too large to fit into the specified buffer and was truncated.", 1,
     kNoChange},  // WSAEMSGSIZE
    {10045, "Recv failed! MSG_OOB was specified, but the socket is not of type SOCK_STREAM.", 1,
     kNoChange},  // WSAEOPNOTSUPP
    {10050, "Recv failed! The Windows Sockets implementation has detected that the network subsystem has failed.", 1,
     kNoChange},  // WSAENETDOWN
    {10053, "Recv failed! The virtual circuit was aborted due to timeout or other failure.", 1,
     frame::Abort},                                                      // WSAECONNABORTED
    {10054, nullptr, 1, frame::Reset},                                   // WSAECONNRESET
    {10057, "Recv failed! The socket is not connected.", 1, kNoChange},  // WSAENOTCONN
    {10058,
     "Recv failed! The socket has been shut down; it is not possible to recv on a socket after shutdown has been "
     "invoked with how set to 0 or 2.",
     1, frame::Shutdown},  // WSAESHUTDOWN
    {10093, "Recv failed! A successful WSAStartup must occur before using this function.", 1,
     kNoChange},  // WSANOTINITIALISED
    {kAnyOther, "Recv failed! Unmapped error code.", 1, kNoChange},
};
constexpr Row kPeekRows[] = {
    {10004, "Recv with MSG_PEEK failed! The (blocking) call was canceled using WSACancelBlockingCall.", 1,
     kNoChange},  // WSAEINTR
    {10014,
     "Recv with MSG_PEEK failed! The buf parameter is not completely contained in a valid part of the user address "
     "space.",
     1, kNoChange},                                                                                // WSAEFAULT
    {10022, "Recv with MSG_PEEK failed! The socket has not been bound with bind.", 1, kNoChange},  // WSAEINVAL
    {10035, "Recv with MSG_PEEK failed! The socket is marked as nonblocking and the receive operation would block.", 1,
     kNoChange},  // WSAEWOULDBLOCK
    {10036, "Recv with MSG_PEEK failed! A blocking Windows Sockets operation is in progress.", 1,
     kNoChange},                                                                          // WSAEINPROGRESS
    {10038, "Recv with MSG_PEEK failed! The descriptor is not a socket.", 1, kNoChange},  // WSAENOTSOCK
    {10040, "Recv with MSG_PEEK failed! The datagram was too large to fit into the specified buffer and was truncated.",
     1, kNoChange},  // WSAEMSGSIZE
    {10045, "Recv with MSG_PEEK failed! MSG_OOB was specified, but the socket is not of type SOCK_STREAM.", 1,
     kNoChange},  // WSAEOPNOTSUPP
    {10050,
     "Recv with MSG_PEEK failed! The Windows Sockets implementation has detected that the network subsystem has "
     "failed.",
     1, kNoChange},  // WSAENETDOWN
    {10052,
     "Recv with MSG_PEEK failed! The connection has been broken due to the keep-alive activity detecting a failure "
     "while the operation was in progress.",
     1, kNoChange},  // WSAENETRESET
    {10053, "Recv with MSG_PEEK failed! The virtual circuit was aborted due to timeout or other failure.", 1,
     kNoChange},  // WSAECONNABORTED
    {10054, "Recv with MSG_PEEK failed! The virtual circuit was reset by the remote side.", 1,
     kNoChange},                                                                       // WSAECONNRESET
    {10057, "Recv with MSG_PEEK failed! The socket is not connected.", 1, kNoChange},  // WSAENOTCONN
    {10058,
     "Recv with MSG_PEEK failed! The socket has been shut down; it is not possible to recv on a socket after shutdown "
     "has been invoked with how set to 0 or 2.",
     1, kNoChange},  // WSAESHUTDOWN
    {10060,
     "Recv with MSG_PEEK failed! The connection has been dropped because of a network failure or because the peer "
     "system failed to respond.",
     1, kNoChange},  // WSAETIMEDOUT
    {10093, "Recv with MSG_PEEK failed! A successful WSAStartup must occur before using this function.", 1,
     kNoChange},  // WSANOTINITIALISED
};
constexpr Row kSetSocketOptionRows[] = {
    {10014, "Setsockopt failed! The optval parameter is not in a valid part of the process address space.", 1,
     kNoChange},  // WSAEFAULT
    {10022, "Setsockopt failed! The level parameter is not valid, or the information in optval is not valid.", 1,
     kNoChange},                                                                                       // WSAEINVAL
    {10036, "Setsockopt failed! A blocking Windows Sockets operation is in progress.", 1, kNoChange},  // WSAEINPROGRESS
    {10038, "Setsockopt failed! The descriptor is not a socket.", 1, kNoChange},                       // WSAENOTSOCK
    {10042,
     "Setsockopt failed! The option is unknown or unsupported. In particular, SO_BROADCAST is not supported on sockets "
     "of type SOCK_STREAM, while SO_DONTLINGER, SO_KEEPALIVE, SO_LINGER and SO_OOBINLINE are not supported on sockets "
     "of type SOCK_DGRAM.",
     1, kNoChange},  // WSAENOPROTOOPT
    {10050, "Setsockopt failed! The Windows Sockets implementation has detected that the network subsystem has failed.",
     1, kNoChange},                                                                                   // WSAENETDOWN
    {10052, "Setsockopt failed! Connection has timed out when SO_KEEPALIVE is set.", 1, kNoChange},   // WSAENETRESET
    {10057, "Setsockopt failed! Connection has been reset when SO_KEEPALIVE is set.", 1, kNoChange},  // WSAENOTCONN
    {10093, "Setsockopt failed! A successful WSAStartup must occur before using this function.", 1,
     kNoChange},  // WSANOTINITIALISED
};
constexpr Row kAcceptRows[] = {
    {8, "Accept failed! The SSL object has not completed the connection.", 1, kNoChange},
    {15, "Accept failed! The SSL object wants a read or write to progress further.", 1, kNoChange},
    {17, "Accept failed! The SSL object reports an I/O or protocol error.", 1, kNoChange},
    {18, "Accept failed! The SSL object reports an X509 certificate lookup problem.", 1, kNoChange},
};
constexpr Row kConnectRows[] = {
    {10004, "Connect failed! The (blocking) call was canceled using WSACancelBlockingCall.", 1, kNoChange},
    {10014, "Connect failed! The namelen argument is incorrect.", 1, kNoChange},
    {10022, "Connect failed! The socket is not already bound to an address.", 1, kNoChange},
    {10024, "Connect failed! No more file descriptors are available.", 1, kNoChange},
    {10035, "Connect failed! The socket is marked as nonblocking and the receive operation would block.", 1, kNoChange},
    {10036, "Connect failed! A blocking Windows Sockets operation is in progress.", 1, kNoChange},
    {10038, "Connect failed! The descriptor is not a socket.", 1, kNoChange},
    {10039, "Connect failed! A destination address is required.", 1, kNoChange},
    {10047, "Connect failed! Addresses in the specified family cannot be used with this socket.", 1, kNoChange},
    {10048, "Connect failed! The specified address is already in use.", 1, kNoChange},
    {10049, "Connect failed! The specified address is not available from the local computer.", 1, kNoChange},
    {10050, "Connect failed! The Windows Sockets implementation has detected that the network subsystem has failed.", 1,
     kNoChange},
    {10051, "Connect failed! The network can't be reached from this host at this time.", 1, kNoChange},
    {10055, "Connect failed! No buffer space is available. The socket cannot be connected.", 1, kNoChange},
    {10056, "Connect failed! The socket is already connected.", 1, kNoChange},
    {10060, "Connect failed! Attempt to connect timed out without establishing a connection.", 1, kNoChange},
    {10061, "Connect failed! The attempt to connect was forcefully rejected.", 1, kNoChange},
    {10093, "Connect failed! A successful WSAStartup must occur before using this function.", 1, kNoChange},
    {kAnyOther, "Connect failed! Unmapped error code.", 1, kNoChange},
};

// The receive thread's recv table differs in 10054 alone, and changes no
// state.
constexpr const char* kReceiveThreadReset = "Recv failed! The virtual circuit was reset by the remote side.";
// The receive thread's peek table has no rows for these codes: they fall to
// its last row.
constexpr int32_t kReceiveThreadPeekGaps[] = {10014, 10052, 10060};
constexpr const char* kReceiveThreadPeekOther = "Recv with MSG_PEEK failed! Unmapped error code.";
// The trace lines of the resets that have no sentence.
constexpr const char* kSendResetTrace =
    "ERROR STEP 4: Send failed! The virtual circuit was reset by the remote side on connection number: ";
constexpr const char* kRecvResetTrace = "STEP 2a: Recv failed on connection number: ";

template <size_t N>
Row Find(const Row (&rows)[N], int32_t code) {
  for (const Row& row : rows)
    if (row.code == code || row.code == kAnyOther) return row;
  return {code, nullptr, 1, kNoChange};
}

bool Contains(const int32_t* codes, size_t count, int32_t code) {
  for (size_t i = 0; i < count; ++i)
    if (codes[i] == code) return true;
  return false;
}

// How a table reports: whether it records, and whether code 0 is shown.
struct Rule {
  bool records;
  bool changesState;
  bool showsZero;
};

Rule RuleOf(ErrorTable table) {
  switch (table) {
    case ErrorTable::Send:
    case ErrorTable::Recv:
      return {true, true, true};
    case ErrorTable::ReceiveThreadRecv:
    case ErrorTable::Connect:
      return {true, false, true};
    case ErrorTable::ReceiveThreadPeek:
    case ErrorTable::Accept:
      return {true, false, false};
    case ErrorTable::Peek:
    case ErrorTable::SetSocketOption:
      return {false, false, true};
  }
  return {false, false, true};
}

Row RowOf(ErrorTable table, int32_t code) {
  switch (table) {
    case ErrorTable::Send:
      return Find(kSendRows, code);
    case ErrorTable::Recv:
      return Find(kRecvRows, code);
    case ErrorTable::ReceiveThreadRecv: {
      Row row = Find(kRecvRows, code);
      if (code == plat::kConnectionReset) row.sentence = kReceiveThreadReset;
      row.state = kNoChange;
      return row;
    }
    case ErrorTable::Peek:
      return Find(kPeekRows, code);
    case ErrorTable::ReceiveThreadPeek: {
      Row row = Find(kPeekRows, code);
      if (!row.sentence || Contains(kReceiveThreadPeekGaps, std::size(kReceiveThreadPeekGaps), code))
        row.sentence = kReceiveThreadPeekOther;
      return row;
    }
    case ErrorTable::SetSocketOption:
      return Find(kSetSocketOptionRows, code);
    case ErrorTable::Accept:
      return Find(kAcceptRows, code);
    case ErrorTable::Connect:
      return Find(kConnectRows, code);
  }
  return {code, nullptr, 1, kNoChange};
}

}  // namespace

const char* FailureSentence(ErrorTable table, int32_t code) { return RowOf(table, code).sentence; }

void RecordError(Connection& connection, const char* sentence, int32_t code) {
  plat::ScopedLock guard(connection.errorLock);
  frame::CopyText(connection.errorText, sizeof connection.errorText, sentence);
  connection.errorCode = code;
}

int32_t ReportFailure(ErrorTable table, Connection* connection, int32_t code) {
  const Row row = RowOf(table, code);
  const Rule rule = RuleOf(table);
  frame::SharedState* state = frame::sharedState.load();
  const bool logging = state && state->loggingOn.load();
  if (row.sentence) {
    if (logging && (rule.showsZero || code != 0)) frame::ShowErrorBox(row.sentence);
    if (rule.records && connection && row.result == 1) RecordError(*connection, row.sentence, code);
  } else if (code == plat::kConnectionReset && logging && connection &&
             (table == ErrorTable::Send || table == ErrorTable::Recv)) {
    frame::WriteTraceLine(state, table == ErrorTable::Send ? kSendResetTrace : kRecvResetTrace, connection->number,
                          false);
  }
  if (rule.changesState && connection && row.state != kNoChange) frame::MarkBroken(*connection, row.state);
  return row.result;
}

int32_t SetSocketOption(plat::SocketHandle socket, plat::SocketOption option, int32_t value) {
  if (plat::SetSocketOption(socket, option, value) == 0) return 0;
  (void)ReportFailure(ErrorTable::SetSocketOption, nullptr, plat::LastSocketError());
  return 1;
}

int32_t SetLingerOption(plat::SocketHandle socket, bool on, int32_t seconds) {
  if (plat::SetSocketLinger(socket, on, seconds) == 0) return 0;
  (void)ReportFailure(ErrorTable::SetSocketOption, nullptr, plat::LastSocketError());
  return 1;
}

}  // namespace transfer
