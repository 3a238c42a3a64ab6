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
// The word holds the holder's thread number (plat::CurrentThreadNumber). It
// is taken by compare-and-swap from 0 only, so it never goes negative and no
// one takes it over a holder; a waiter spins a few times, then sleeps with
// growing pauses, so a long send costs it no core.
void TakeConnectionLock(frame::Connection& connection);
// The calling thread takes over a lock that another thread took for it
// (the send command for its send thread): a check stops a hand-over of a
// free lock.
void TakeOverConnectionLock(frame::Connection& connection);
// Only the holder releases; anyone else is a failed check.
void ReleaseConnectionLock(frame::Connection& connection);

// --- counters -------------------------------------------------------------------
// Lowers the session's dispatchCount by one unless it is 0 already (a
// client session's sends answer no dispatched request).
void LowerDispatchCount(frame::Session& session);
// Raises busyCount, and busyPeak to it when it is higher.
void CountBusy(frame::Session& session);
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
// One read of up to `size` bytes. 0: the bytes were added to *total. 1: a
// failure reported with the recv table (a time-out is 10060), or a close
// while *total is below `size` ("Socket closed prematurely by remote while
// receiving data!" with logging on, nothing recorded).
int32_t RecvOnConnection(frame::Connection& connection, void* buffer, int32_t size, int32_t flags, int32_t* total);
// The bytes waiting (at most 8256), within 200 ms, under the connection
// lock: the peek's result (-1 on a failure, shown with the peek table when
// logging is on); *count the bytes, 0 on a failure.
int32_t PeekConnection(frame::Connection& connection, int32_t* count);
// Bytes up to `terminator` into `target` (32000 bytes at most stored;
// target has room for 32000). The stored text ends in a zero byte that
// replaces the last byte stored (the terminator, the 32000th byte, or the
// byte before a failed read). The result is the last read's: 1 a byte came,
// 0 the peer closed (also any TLS failure), -1 a socket failure. It peeks a
// chunk and receives exactly up to the terminator, so the bytes consumed
// are those of a one-byte-at-a-time reader.
inline constexpr int32_t kLineLimit = 32000;
int32_t ReadUntilByte(frame::Connection& connection, uint8_t terminator, uint8_t* target);
// Several ReadUntilByte calls in one: reads cells that end in the
// terminators `terminators[0..count)` in turn, starting with terminator
// `first`, from one peek of up to `size` bytes into `buffer`, and receives
// exactly the bytes of the cells found, so the bytes consumed and the
// cells are those the single calls would give. Each cell found is given to
// `take` (its bytes, not terminated; its length) in order. Returns the
// number of cells taken; 0 when the peek holds no whole cell (or failed):
// the caller then reads the next cell with ReadUntilByte.
struct CellSink {
  virtual void Take(const uint8_t* bytes, size_t length) = 0;
};
int32_t ReadWholeCells(frame::Connection& connection, const uint8_t* terminators, int32_t count, int32_t first,
                       int32_t cells, uint8_t* buffer, int32_t size, CellSink& take);

// The send of `length` bytes. 0 sent (or a failure whose table row says to
// go on), 1 failed. *failed tells any failure, whatever the row's result.
// A time-out is 10060 ("Send failed! Unmapped error code.").
int32_t SendOnConnection(frame::Connection& connection, const void* bytes, int32_t length, int32_t flags,
                         bool* failed = nullptr);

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
