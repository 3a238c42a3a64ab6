#include "transfer/request_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/blocks.h"
#include "platform/blocks.h"
#include "platform/settings.h"

namespace transfer {

using frame::Connection;

namespace {

// Grows the buffer to hold `needed` data bytes and the terminator behind
// them, doubling, never past what the cap needs. The caller has checked
// `needed` against the cap.
AppendResult Reserve(Connection& connection, int64_t needed, int64_t limit) {
  const int64_t capacity = connection.receive.buffer ? connection.receive.capacity : 0;
  if (needed + 1 + static_cast<int64_t>(frame::kLengthWord) <= capacity) return AppendResult::Stored;
  int64_t grown = std::max<int64_t>(capacity * 2, kFirstBufferSize);
  grown = std::max<int64_t>(grown, needed + 1 + frame::kLengthWord);
  grown = std::min<int64_t>(grown, limit + 1 + frame::kLengthWord);
  // Unfilled: every byte the request reads is written first (the data,
  // then its terminator), and zeroing the doubled room would touch memory
  // the request may never reach.
  plat::BlockHandle block = connection.receive.buffer
                                ? plat::ReAllocBlockUnfilled(connection.receive.buffer, static_cast<size_t>(grown))
                                : plat::AllocBlock(static_cast<size_t>(grown));
  if (!block) return AppendResult::NoMemory;
  connection.receive.buffer = block;
  connection.receive.capacity = static_cast<int32_t>(grown);
  return AppendResult::Stored;
}

// A positive byte count from the settings under "SOFTWARE\Sockwell", or
// `fallback`. The buffer's size is an int32 with its length word and
// terminator.
int64_t ByteSetting(const char* name, int64_t fallback) {
  std::string value;
  if (!plat::ReadSetting("SOFTWARE\\Sockwell", name, &value)) return fallback;
  char* end = nullptr;
  const long long limit = std::strtoll(value.c_str(), &end, 10);
  if (end == value.c_str() || limit < 1 || limit > INT32_MAX - 64) return fallback;
  return limit;
}

}  // namespace

int64_t RequestLimitSetting() { return ByteSetting("MaxRequestBytes", kDefaultRequestLimit); }
int64_t HeadLimitSetting() { return ByteSetting("MaxHeadBytes", kDefaultHeadLimit); }

namespace {

// The request now holds `length` bytes (the new ones behind those kept):
// its terminator and length word are set and the parse goes on over the new
// bytes. `cut`: bytes that came past the cap were dropped.
AppendResult Advance(Connection& connection, RequestProgress& progress, uint8_t* base, int64_t length, bool cut,
                     const RequestLimits& limits) {
  uint8_t* data = base + frame::kLengthWord;
  // The terminator's byte is reserved.
  data[length] = 0;
  const auto length32 = static_cast<int32_t>(length);
  std::memcpy(base, &length32, sizeof length32);
  connection.receive.length = length32;
  switch (codec::AdvanceRequestHead(progress.head, data, length, codec::HeadLimits{limits.head, limits.request})) {
    case codec::HeadVerdict::Complete:
      return AppendResult::Stored;
    case codec::HeadVerdict::NeedMore:
      return cut ? AppendResult::TooLarge : AppendResult::Stored;
    case codec::HeadVerdict::HeadTooLarge:
      return AppendResult::HeadTooLarge;
    case codec::HeadVerdict::TooLarge:
      return AppendResult::TooLarge;
    case codec::HeadVerdict::BadLength:
      return AppendResult::BadLength;
  }
  return AppendResult::Stored;
}

}  // namespace

AppendResult AppendRequestData(Connection& connection, RequestProgress& progress, const uint8_t* chunk, int32_t n,
                               const RequestLimits& limits) {
  const int64_t stored = connection.receive.length;
  // The cap is checked before the buffer's room: a cap below the buffer's
  // first size holds as well. Bytes past the cap are not stored; they
  // refuse the request unless it ended before them.
  const int64_t taken = std::clamp<int64_t>(limits.request - stored, 0, n);
  if (taken > 0) {
    const AppendResult reserved = Reserve(connection, stored + taken, limits.request);
    if (reserved != AppendResult::Stored) return reserved;
  }
  frame::BlockLock lock(connection.receive.buffer);
  if (taken > 0) std::memcpy(lock.data() + stored, chunk, static_cast<size_t>(taken));
  return Advance(connection, progress, lock.base(), stored + taken, taken < n, limits);
}

int32_t RequestRoom(const Connection& connection, const RequestLimits& limits, int32_t most) {
  if (!connection.receive.buffer) return 0;
  const int64_t stored = connection.receive.length;
  const int64_t free = static_cast<int64_t>(connection.receive.capacity) - frame::kLengthWord - 1 - stored;
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>({free, limits.request - stored, most}), 0));
}

AppendResult CommitRequestData(Connection& connection, RequestProgress& progress, uint8_t* base, int32_t n,
                               const RequestLimits& limits) {
  return Advance(connection, progress, base, static_cast<int64_t>(connection.receive.length) + n, false, limits);
}

bool IsRequestComplete(Connection& connection, const RequestProgress& progress) {
  const codec::RequestHead& head = progress.head;
  connection.receive.isGet = head.isGet ? 1 : 0;
  connection.receive.isPostOrPut = head.isPostOrPut ? 1 : 0;
  connection.receive.headerEnded = head.bodyStart >= 0 ? 1 : 0;
  connection.receive.contentLength = static_cast<int32_t>(std::max<int64_t>(head.contentLength, 0));
  return head.verdict == codec::HeadVerdict::Complete;
}

void ShrinkRequestBuffer(Connection& connection) {
  if (connection.receive.buffer && connection.receive.capacity <= kFirstBufferSize) return;
  plat::FreeBlock(connection.receive.buffer);
  connection.receive.buffer = plat::AllocBlock(kFirstBufferSize);
  connection.receive.capacity = connection.receive.buffer ? kFirstBufferSize : 0;
  connection.receive.length = 0;
}

}  // namespace transfer
