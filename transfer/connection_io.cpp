#include "transfer/connection_io.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "codec/percent.h"
#include "platform/messages.h"
#include "tls/engine.h"
#include "transfer/error_report.h"
#include "transfer/transport.h"

namespace transfer {

namespace {

using frame::Connection;
using frame::Session;

constexpr int32_t kDefaultTimeoutSeconds = 120;
constexpr uint32_t kPeekBoundMs = 200;
constexpr int32_t kPeekBufferSize = 8256;
constexpr int32_t kReadAheadSize = 131072;
constexpr int32_t kSendPiece = 1 << 20;

bool Logging() {
  frame::SharedState* state = frame::sharedState.load();
  return state && state->loggingOn.load();
}

const frame::Transport& TransportOf(const Connection& connection) {
  return connection.transport ? *connection.transport : PlainTransport();
}

bool Secure(const Connection& connection) { return connection.transport == &TlsTransport(); }

// A TLS call that waited its full time-out reports "wants I/O"; the caller
// sees the time-out the plain socket would give.
int32_t TimeoutAsWinSock(const Connection& connection, int32_t code) {
  return Secure(connection) && code == tls::kTlsWantsIo ? plat::kTimedOut : code;
}

uint32_t Milliseconds(int32_t seconds) {
  return static_cast<uint32_t>(seconds > 0 ? seconds : kDefaultTimeoutSeconds) * 1000u;
}

// Makes the read-ahead the current socket's and, when it is empty, room
// at its start; false when there is no socket or no memory (the reads
// then go to the transport directly).
bool PrepareReadAhead(Connection& connection) {
  const plat::SocketHandle socket = connection.socket.load();
  if (socket == plat::kInvalidSocket) return false;
  if (connection.readAhead.socket != socket) {
    connection.readAhead.socket = socket;
    connection.readAhead.start = connection.readAhead.end = 0;
  }
  if (connection.readAhead.start == connection.readAhead.end) connection.readAhead.start = connection.readAhead.end = 0;
  if (!connection.readAhead.bytes) {
    connection.readAhead.bytes = static_cast<uint8_t*>(plat::AllocFixed(kReadAheadSize));
    if (!connection.readAhead.bytes) return false;
  }
  return true;
}

// One read of what has arrived (waiting, by the socket's receive
// time-out, for the first byte) into the empty read-ahead: the transport's
// result, or -2 when there is no read-ahead to fill (no socket, or no
// memory), and the caller reads without one.
int32_t FillReadAhead(Connection& connection, int32_t* code) {
  const frame::Transport& transport = TransportOf(connection);
  if (!PrepareReadAhead(connection)) return -2;
  const int32_t got = transport.read(connection, connection.readAhead.bytes, kReadAheadSize, code);
  if (got > 0) connection.readAhead.end = got;
  return got;
}

}  // namespace

int32_t ReadAheadCount(const Connection& connection) {
  const plat::SocketHandle socket = connection.socket.load();
  if (socket == plat::kInvalidSocket || socket != connection.readAhead.socket) return 0;
  return connection.readAhead.end - connection.readAhead.start;
}

void DropReadAhead(Connection& connection) {
  plat::FreeFixed(connection.readAhead.bytes);
  connection.readAhead.bytes = nullptr;
  connection.readAhead.start = connection.readAhead.end = 0;
  connection.readAhead.socket = plat::kInvalidSocket;
}

int32_t TakeReadAhead(Connection& connection, void* target, int32_t max) {
  const int32_t n = std::min(ReadAheadCount(connection), max);
  if (n <= 0) return 0;
  std::memcpy(target, connection.readAhead.bytes + connection.readAhead.start, static_cast<size_t>(n));
  connection.readAhead.start += n;
  return n;
}

void PostDataIsWaiting() { frame::PostDataWaiting(frame::sharedState.load()); }

uint32_t ReadTimeoutMs(const Session& session) { return Milliseconds(session.readTimeout.load()); }
uint32_t WriteTimeoutMs(const Session& session) { return Milliseconds(session.writeTimeout.load()); }

void ApplyReadTimeout(Connection& connection) {
  const int32_t ms = static_cast<int32_t>(ReadTimeoutMs(*connection.session));
  if (connection.readAhead.appliedTimeoutMs == ms) return;
  if (plat::SetSocketOption(connection.socket.load(), plat::SocketOption::ReceiveTimeout, ms) == 0)
    connection.readAhead.appliedTimeoutMs = ms;
}

void ApplyWriteTimeout(Connection& connection) {
  (void)plat::SetSocketOption(connection.socket.load(), plat::SocketOption::SendTimeout,
                              static_cast<int32_t>(WriteTimeoutMs(*connection.session)));
}

int32_t CloseTransport(Connection& connection) {
  if (connection.transport) connection.transport->close(connection);
  connection.transport = nullptr;
  const plat::SocketHandle socket = connection.socket.exchange(plat::kInvalidSocket);
  connection.readAhead.appliedTimeoutMs = 0;
  if (socket == plat::kInvalidSocket) return 0;
  return plat::CloseSocket(socket) == 0 ? 0 : -1;
}

int32_t RecvOnConnection(Connection& connection, void* buffer, int32_t size, int32_t flags, int32_t* total) {
  const frame::Transport& transport = TransportOf(connection);
  if (size > 0 && ReadAheadCount(connection) > 0) {
    const bool peek = flags & plat::kMessagePeek;
    const int32_t start = connection.readAhead.start;
    int32_t count = TakeReadAhead(connection, buffer, size);
    if (peek) {
      connection.readAhead.start = start;
      // What the socket holds behind them, as the socket's own peek would
      // have seen it, without waiting for more.
      uint32_t behind = 0;
      if (count < size && !Secure(connection) && plat::BytesAvailable(connection.socket.load(), &behind) == 0 &&
          behind > 0) {
        int32_t code = 0;
        const int32_t more = transport.peek(connection, static_cast<uint8_t*>(buffer) + count,
                                            std::min<int32_t>(size - count, static_cast<int32_t>(behind)), &code);
        if (more > 0) count += more;
      }
    }
    *total += count;
    return 0;
  }
  int32_t code = 0;
  const int32_t count = flags & plat::kMessagePeek ? transport.peek(connection, buffer, size, &code)
                                                   : transport.read(connection, buffer, size, &code);
  if (count < 0) {
    (void)ReportFailure(ErrorTable::Recv, &connection, TimeoutAsWinSock(connection, code));
    return 1;
  }
  if (count == 0 && *total < size) {
    if (Logging()) frame::ShowErrorBox("Socket closed prematurely by remote while receiving data!");
    return 1;
  }
  *total += count;
  return 0;
}

int32_t PeekConnection(Connection& connection, int32_t* count, uint32_t id) {
  TakeConnectionLock(connection);
  // The state first: an accept marks the record owned before it makes it
  // Active, and the lock keeps a Closed record from the listener.
  if (connection.state.load() == frame::Closed || connection.receiving.load() ||
      (id != 0 && connection.id.load() != id)) {
    ReleaseConnectionLock(connection);
    *count = 0;
    return 0;
  }
  int32_t result = 0;
  int32_t code = 0;
  const plat::SocketHandle socket = connection.socket.load();
  if (ReadAheadCount(connection) > 0) {
    // Bytes wait already: no wait for more, and the socket's time-out stays.
    uint8_t buffer[kPeekBufferSize];
    int32_t seen = 0;
    (void)RecvOnConnection(connection, buffer, kPeekBufferSize, plat::kMessagePeek, &seen);
    result = seen;
  } else if (socket != plat::kInvalidSocket) {
    // Bounded for TLS too: the channel waits by the socket's own time-out.
    (void)transfer::SetSocketOption(socket, plat::SocketOption::ReceiveTimeout, static_cast<int32_t>(kPeekBoundMs));
    connection.readAhead.appliedTimeoutMs = static_cast<int32_t>(kPeekBoundMs);
    uint8_t buffer[kPeekBufferSize];
    result = TransportOf(connection).peek(connection, buffer, kPeekBufferSize, &code);
    if (result < 0 && Secure(connection) && code == tls::kTlsWantsIo) {
      // Nothing decrypted arrived within the bound: nothing waits.
      result = 0;
      code = 0;
    }
    ApplyReadTimeout(connection);
  }
  if (result < 0) {
    (void)ReportFailure(ErrorTable::Peek, nullptr, code);
    *count = 0;
  } else {
    *count = result;
  }
  ReleaseConnectionLock(connection);
  return result;
}

int32_t ReadUntilByte(Connection& connection, uint8_t terminator, uint8_t* target) {
  const bool secure = Secure(connection);
  target[0] = 0;
  int32_t stored = 0;
  int32_t result = 0;
  while (stored < kLineLimit) {
    if (ReadAheadCount(connection) == 0) {
      int32_t code = 0;
      int32_t got = FillReadAhead(connection, &code);
      if (got == -2) {
        // No memory for the read-ahead: one byte a call, as exact as ever.
        got = TransportOf(connection).read(connection, target + stored, 1, &code);
        if (got <= 0) {
          result = got < 0 && !secure ? -1 : 0;
          break;
        }
        result = 1;
        if (target[stored++] == terminator) break;
        continue;
      }
      if (got <= 0) {
        result = got < 0 && !secure ? -1 : 0;
        break;
      }
    }
    const uint8_t* from = connection.readAhead.bytes + connection.readAhead.start;
    const int32_t window = std::min(ReadAheadCount(connection), kLineLimit - stored);
    const auto* found = static_cast<const uint8_t*>(std::memchr(from, terminator, static_cast<size_t>(window)));
    const int32_t taken = found ? static_cast<int32_t>(found - from) + 1 : window;
    std::memcpy(target + stored, from, static_cast<size_t>(taken));
    connection.readAhead.start += taken;
    stored += taken;
    result = 1;
    if (found) break;
  }
  if (stored > 0) target[stored - 1] = 0;
  return result;
}

int32_t TakeWholeCells(Connection& connection, const uint8_t* terminators, int32_t count, int32_t first, int32_t cells,
                       CellSpan* found) {
  const int32_t waiting = ReadAheadCount(connection);
  if (waiting == 0) return 0;
  const uint8_t* base = connection.readAhead.bytes + connection.readAhead.start;
  int32_t n = 0, at = 0;
  int32_t column = first % count;
  while (n < cells) {
    const int32_t window = std::min(waiting - at, kLineLimit);
    const auto* end =
        static_cast<const uint8_t*>(std::memchr(base + at, terminators[column], static_cast<size_t>(window)));
    if (end) {
      const int32_t length = static_cast<int32_t>(end - (base + at));
      found[n++] = {base + at, length};
      at += length + 1;
    } else if (window == kLineLimit) {
      found[n++] = {base + at, kLineLimit - 1};
      at += kLineLimit;
    } else {
      break;
    }
    if (++column == count) column = 0;
  }
  connection.readAhead.start += at;
  return n;
}

int32_t SendOnConnection(Connection& connection, const void* bytes, int32_t length, int32_t, bool* failed) {
  if (failed) *failed = false;
  const frame::Transport& transport = TransportOf(connection);
  const auto* from = static_cast<const uint8_t*>(bytes);
  int32_t code = 0;
  int32_t count = 0;
  int32_t done = 0;
  // In pieces: a send of many megabytes in one call holds the socket while
  // the peer's acknowledgements wait behind it, and goes out slower than
  // the same bytes a piece at a time.
  do {
    const int32_t piece = std::min(length - done, kSendPiece);
    count = transport.write(connection, from + done, piece, &code);
    if (count < 0) break;
    done += count;
    if (count < piece) break;
  } while (done < length);
  if (count >= 0) count = done;
  if (count == length) return 0;
  if (failed) *failed = true;
  if (count >= 0) {
    if (Logging()) frame::ShowErrorBox("Socket closed prematurely by remote while sending data!");
    return 1;
  }
  return ReportFailure(ErrorTable::Send, &connection, TimeoutAsWinSock(connection, code));
}

int32_t SendNowOnConnection(Connection& connection, const void* bytes, int32_t length) {
  const frame::Transport& transport = TransportOf(connection);
  const auto* from = static_cast<const uint8_t*>(bytes);
  int32_t done = 0;
  // In the pieces SendOnConnection sends, so that a TLS rest resumes with
  // the piece tried here.
  while (done < length) {
    const int32_t piece = std::min(length - done, kSendPiece);
    int32_t code = 0;
    const int32_t count = transport.writeNow(connection, from + done, piece, &code);
    if (count < 0) {
      (void)ReportFailure(ErrorTable::Send, &connection, TimeoutAsWinSock(connection, code));
      return -1;
    }
    done += count;
    if (count < piece) break;
  }
  return done;
}

bool IsHexDigit(uint8_t ch) { return codec::HexDigitValue(ch) >= 0; }

uint8_t HexPairValue(const uint8_t* two) {
  return static_cast<uint8_t>(codec::HexDigitValue(two[0]) << 4 | codec::HexDigitValue(two[1]));
}

size_t UrlDecode(uint8_t* text, size_t length, uint8_t alias) {
  // Up to its zero byte; '&' becomes the alias up to the first CR only.
  const auto* zero = static_cast<const uint8_t*>(std::memchr(text, 0, length));
  const size_t n = zero ? static_cast<size_t>(zero - text) : length;
  const auto* cr = static_cast<const uint8_t*>(std::memchr(text, '\r', n));
  const size_t split = cr ? static_cast<size_t>(cr - text) : n;
  codec::PercentRules firstLine, rest;
  firstLine.linefeeds = rest.linefeeds = codec::PercentRules::Linefeeds::Drop;
  firstLine.ampersandAs = alias;
  const size_t out = codec::PercentDecode(text, n, split, firstLine, rest);
  if (out < length) text[out] = 0;
  return out;
}

void UrlDecodeInPlace(char* text, uint8_t alias) {
  auto* bytes = reinterpret_cast<uint8_t*>(text);
  UrlDecode(bytes, std::strlen(text), alias);
}

}  // namespace transfer
