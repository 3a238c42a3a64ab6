// The connection lock and the operations every read and send is built
// from: one read, one peek, one send with error reporting, reading up to a
// terminator, and the xlateFlag decoding. All of them go through the
// connection's transport (plain or TLS).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/shared_state.h"

namespace transfer {

// --- the connection lock ------------------------------------------------------
// The record's ConnectionLock (frame/connection_lock.h), by its record.
// Returns the calling thread's number, for the release on this thread.
inline int32_t TakeConnectionLock(frame::Connection& connection) SOCK_ACQUIRE(connection.lock) {
  return connection.lock.Take();
}
// The calling thread takes over a lock that another thread took for it
// (the send command for its send thread): a check stops a hand-over of a
// free lock.
inline void TakeOverConnectionLock(frame::Connection& connection) SOCK_ACQUIRE(connection.lock) {
  connection.lock.TakeOver();
}
// Only the holder releases; anyone else is a failed check.
inline void ReleaseConnectionLock(frame::Connection& connection) SOCK_RELEASE(connection.lock) {
  connection.lock.Release();
}
// The same, by a thread that knows its number (what its
// TakeConnectionLock returned).
inline void ReleaseConnectionLock(frame::Connection& connection, int32_t self) SOCK_RELEASE(connection.lock) {
  connection.lock.Release(self);
}

// --- posts ----------------------------------------------------------------------
// The busy counters and the dispatch gate are the record's
// (frame/record_life.h).
// Posts "DATA IS WAITING" (0, 0) to the host window.
void PostDataIsWaiting();

// --- time-outs -----------------------------------------------------------------
// The session's READ and WRITE time-outs in milliseconds (120 s for 0).
uint32_t ReadTimeoutMs(const frame::Session& session);
uint32_t WriteTimeoutMs(const frame::Session& session);
// Sets the socket's receive time-out to the session's read time-out
// unless it holds that already.
void ApplyReadTimeout(frame::Connection& connection);
void ApplyWriteTimeout(frame::Connection& connection);

// --- closing ---------------------------------------------------------------------
// The record's TLS object and socket, each closed once; 0, or -1 when the
// socket's close failed. The record holds neither after.
int32_t CloseTransport(frame::Connection& connection);

// --- reads and sends ---------------------------------------------------------------
// One read of up to `size` bytes, from the read-ahead when it holds any
// (a peek then counts them and what the socket holds behind them, without
// waiting). 0: the bytes were added to *total. 1: a
// failure reported with the recv table (a time-out is 10060), or a close
// while *total is below `size` ("Socket closed prematurely by remote while
// receiving data!" with logging on, nothing recorded).
int32_t RecvOnConnection(frame::Connection& connection, void* buffer, int32_t size, int32_t flags, int32_t* total);
// The bytes waiting (at most 8256; read-ahead bytes count, and then
// nothing is waited for), within 200 ms, under the connection lock: the peek's result (-1 on a failure, shown with the
// peek table when logging is on); *count the bytes, 0 on a failure. A record that holds no connection (Closed), whose
// receive thread owns it, or (`id` not 0) that holds another connection than `id` names gives 0 without its socket or
// TLS object being touched: the receive thread's time-out stays.
int32_t PeekConnection(frame::Connection& connection, int32_t* count, uint32_t id = 0);
// Bytes up to `terminator` into `target` (32000 bytes at most stored;
// target has room for 32000). The stored text ends in a zero byte that
// replaces the last byte stored (the terminator, the 32000th byte, or the
// byte before a failed read). The result is the last read's: 1 a byte came,
// 0 the peer closed (also any TLS failure), -1 a socket failure. It takes
// the bytes from the read-ahead, filling it with one read of what has
// arrived whenever it runs dry, and consumes exactly up to the terminator:
// what stays behind is the next read's, as with a one-byte-at-a-time
// reader.
inline constexpr int32_t kLineLimit = 32000;
int32_t ReadUntilByte(frame::Connection& connection, uint8_t terminator, uint8_t* target);

// --- the read-ahead ------------------------------------------------------------------
// Bytes of the connection's socket read ahead and not yet taken (0 for a
// record whose socket changed since they were read).
int32_t ReadAheadCount(const frame::Connection& connection);
// Empties the read-ahead and frees its memory (a record being closed).
void DropReadAhead(frame::Connection& connection);
// Up to `max` read-ahead bytes into `target`, taken; the count.
int32_t TakeReadAhead(frame::Connection& connection, void* target, int32_t max);
// Several ReadUntilByte calls in one, on what waits in the read-ahead
// alone (no socket call): the cells that end in the terminators
// `terminators[0..count)` in turn, starting with terminator `first`, at
// most `cells` of them, each whole in the read-ahead, taken in order; a
// cell of 32000 bytes or more is cut as ReadUntilByte cuts it (31999 kept,
// the 32000th taken and dropped). Each cell is a place in the read-ahead's
// memory, which stays as it is until the next read of the connection.
// Returns the number of cells found; 0 when no whole cell waits (the
// caller then reads the next one with ReadUntilByte).
struct CellSpan {
  const uint8_t* bytes;
  int32_t length;
};
int32_t TakeWholeCells(frame::Connection& connection, const uint8_t* terminators, int32_t count, int32_t first,
                       int32_t cells, CellSpan* found);

// The send of `length` bytes. 0 sent (or a failure whose table row says to
// go on), 1 failed. *failed tells any failure, whatever the row's result.
// A time-out is 10060 ("Send failed! Unmapped error code.").
int32_t SendOnConnection(frame::Connection& connection, const void* bytes, int32_t length, int32_t flags,
                         bool* failed = nullptr);

// The same send as far as the connection takes it now, without waiting
// for the peer: the bytes taken, `length` when all went; the rest, from
// `bytes` + the count, is for a SendOnConnection that may wait (on TLS its
// first piece is then the one tried here, as OpenSSL needs). -1: a failure,
// reported as SendOnConnection reports it.
int32_t SendNowOnConnection(frame::Connection& connection, const void* bytes, int32_t length);

// --- the xlateFlag conversion ---------------------------------------------------------
bool IsHexDigit(uint8_t ch);
uint8_t HexPairValue(const uint8_t* two);
// Decodes exactly `length` bytes of `text` in place, stopping early at a
// zero byte: LF dropped, %XX to its byte, '+' to a space, '&' to `alias`
// until the first CR. Returns the decoded length; a zero byte follows it
// when the result is shorter than `length`.
size_t UrlDecode(uint8_t* text, size_t length, uint8_t alias);
// The same on a zero-terminated text.
void UrlDecodeInPlace(char* text, uint8_t alias);

}  // namespace transfer
