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

// Input steps at the last kTailBytes places may look past the end of the
// bytes received so far (an escape needs 2 more, a CR up to 3), so they are
// provisional.
constexpr int32_t kTailBytes = 3;
constexpr int32_t kInitialCapacity = 32760;

bool IsHex(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
uint8_t HexValue(uint8_t b) { return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10; }
uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }

// The bytes of the provisional tail followed by the new chunk.
struct Input {
  const uint8_t* tail;
  int32_t tailLength;
  const uint8_t* chunk;
  int32_t total;
  uint8_t operator[](int32_t i) const { return i < tailLength ? tail[i] : chunk[i - tailLength]; }
};

// Grows the buffer to hold `needed` data bytes and the terminator behind
// them, doubling, within the limit.
AppendResult Reserve(Connection& connection, int64_t needed, int64_t limit) {
  const int64_t capacity = connection.recvBuffer ? connection.recvCapacity : 0;
  if (needed + 1 + static_cast<int64_t>(frame::kLengthWord) <= capacity) return AppendResult::Stored;
  if (needed > limit) return AppendResult::TooLarge;
  int64_t grown = std::max<int64_t>(capacity * 2, kInitialCapacity);
  grown = std::max<int64_t>(grown, needed + 1 + frame::kLengthWord);
  grown = std::min<int64_t>(grown, limit + 1 + frame::kLengthWord);
  plat::BlockHandle block = connection.recvBuffer ? plat::ReAllocBlock(connection.recvBuffer, static_cast<size_t>(grown))
                                                  : plat::AllocBlock(static_cast<size_t>(grown));
  if (!block) return AppendResult::NoMemory;
  connection.recvBuffer = block;
  connection.recvCapacity = static_cast<int32_t>(grown);
  return AppendResult::Stored;
}

// The end of the run from `from` of bytes that every mode stores as they
// are (after the first line: all but CR, and with conversion '%' and '+'):
// the first other byte before `to`, or `to`.
int32_t PlainRunEnd(const uint8_t* bytes, int32_t from, int32_t to, bool convert) {
  if (from >= to) return from;
  if (!convert) {
    const void* found = std::memchr(bytes + from, '\r', static_cast<size_t>(to - from));
    return found ? static_cast<int32_t>(static_cast<const uint8_t*>(found) - bytes) : to;
  }
  int32_t k = from;
  while (k < to && bytes[k] != '\r' && bytes[k] != '%' && bytes[k] != '+') ++k;
  return k;
}

}  // namespace

int64_t RequestLimitSetting() {
  std::string value;
  if (!plat::ReadSetting("SOFTWARE\\Sockwell", "MaxRequestBytes", &value)) return kDefaultRequestLimit;
  char* end = nullptr;
  const long long limit = std::strtoll(value.c_str(), &end, 10);
  // The buffer's size is an int32 with its length word and terminator.
  if (end == value.c_str() || limit < 1 || limit > INT32_MAX - 64) return kDefaultRequestLimit;
  return limit;
}

RequestModes ModesOf(const frame::Session& session) {
  RequestModes modes;
  modes.dontConvert = session.dontConvert.load() != 0;
  modes.keepLinefeeds = session.keepLinefeeds.load() != 0;
  modes.dontConvertFL = session.dontConvertFL.load() != 0;
  modes.keepLFFirstLine = session.keepLFFirstLine.load() != 0;
  modes.delimAlias = session.delimAlias;
  return modes;
}

AppendResult AppendRequestData(Connection& connection, RequestProgress& progress, const RequestModes& modes,
                               const uint8_t* chunk, int32_t n, int64_t limit) {
  // Back to the state before the provisional tail; the tail is redone with
  // the new bytes behind it.
  int32_t length = progress.settledLength;
  int32_t shrink = progress.settledShrink;
  bool headerEnded = progress.settledHeaderEnded;
  bool firstLineDone = progress.settledFirstLineDone;
  uint8_t tail[sizeof progress.tail];
  std::memcpy(tail, progress.tail, sizeof tail);
  const Input in{tail, progress.tailLength, chunk, progress.tailLength + n};

  // Conversion never makes more bytes than it reads.
  const AppendResult reserved = Reserve(connection, static_cast<int64_t>(length) + in.total, limit);
  if (reserved != AppendResult::Stored) return reserved;
  frame::BlockLock lock(connection.recvBuffer);
  uint8_t* data = lock.data();
  // What the provisional tail stored before is stored again below.
  if (connection.recvLength > length) std::memset(data + length, 0, connection.recvLength - length);

  const bool skipLinefeeds = !modes.keepLinefeeds && !modes.keepLFFirstLine;
  bool tailMarked = false;
  int32_t i = 0;
  while (i < in.total) {
    if (!tailMarked && i >= in.total - kTailBytes) {
      tailMarked = true;
      progress.settledLength = length;
      progress.settledShrink = shrink;
      progress.settledHeaderEnded = headerEnded;
      progress.settledFirstLineDone = firstLineDone;
      progress.tailLength = in.total - i;
      for (int32_t k = 0; k < progress.tailLength; ++k) progress.tail[k] = in[i + k];
    }
    if (firstLineDone && !tailMarked && i >= in.tailLength) {
      // A body (or head) of plain bytes goes in by runs, not byte by byte;
      // the run stops short of the provisional tail.
      const int32_t from = i - in.tailLength;
      const int32_t end = PlainRunEnd(in.chunk, from, in.total - kTailBytes - in.tailLength, !modes.dontConvert);
      if (end > from) {
        std::memcpy(data + length, in.chunk + from, static_cast<size_t>(end - from));
        length += end - from;
        i += end - from;
        continue;
      }
    }
    const uint8_t b = in[i];
    const bool escape = b == '%' && i + 2 < in.total && IsHex(in[i + 1]) && IsHex(in[i + 2]);
    if (!firstLineDone) {
      const bool convert = !modes.dontConvertFL;
      if (convert && escape) {
        data[length++] = static_cast<uint8_t>(HexValue(in[i + 1]) << 4 | HexValue(in[i + 2]));
        i += 3;
        continue;
      }
      data[length++] = convert && b == '+' ? ' ' : convert && b == '&' ? static_cast<uint8_t>(modes.delimAlias) : b;
      ++i;
      if (b == '\r') {
        firstLineDone = true;
        if (skipLinefeeds && i < in.total && in[i] == '\n') ++i;
      }
      continue;
    }
    const bool convert = !modes.dontConvert;
    if (convert && escape) {
      data[length++] = static_cast<uint8_t>(HexValue(in[i + 1]) << 4 | HexValue(in[i + 2]));
      if (headerEnded) shrink += 2;
      i += 3;
      continue;
    }
    data[length++] = convert && b == '+' ? ' ' : b;
    ++i;
    if (b != '\r') continue;
    const bool linefeedNext = i < in.total && in[i] == '\n';
    const bool emptyLine =
        (i < in.total && in[i] == '\r') || (i + 2 < in.total && in[i] == '\n' && in[i + 1] == '\r' && in[i + 2] == '\n');
    if (modes.keepLinefeeds) {
      if (emptyLine) headerEnded = true;
      continue;
    }
    if (!headerEnded && emptyLine) {
      headerEnded = true;
      if (!modes.keepLFFirstLine && linefeedNext) shrink = -2;
    }
    if (!modes.keepLFFirstLine && linefeedNext) {
      ++i;
      if (headerEnded) shrink += 1;
    }
  }
  if (!tailMarked) {
    progress.settledLength = length;
    progress.settledShrink = shrink;
    progress.settledHeaderEnded = headerEnded;
    progress.settledFirstLineDone = firstLineDone;
    progress.tailLength = 0;
  }
  // The terminator's byte is reserved.
  data[length] = 0;
  connection.recvLength = length;
  std::memcpy(lock.base(), &length, sizeof length);
  connection.bodyShrink = shrink;
  connection.headerEnded = headerEnded ? 1 : 0;
  progress.firstLineDone = firstLineDone;
  return AppendResult::Stored;
}

namespace {

bool MethodAt(const uint8_t* data, int32_t p, int32_t end, const char* name) {
  const int32_t n = static_cast<int32_t>(std::strlen(name));
  if (p + n >= end) return false;
  if (std::memcmp(data + p, name, static_cast<size_t>(n)) != 0) return false;
  return data[p + n] == ' ' || data[p + n] == '+';
}

// The Content-Length header at `p`, a line's start: the place behind its
// digits, or -1. `examined` receives the end of what was looked at; past
// the data when the answer may change with more bytes.
int32_t MatchContentLength(const uint8_t* data, int32_t p, int32_t length, bool dontConvert, int32_t* value,
                           int32_t* examined) {
  static constexpr char kName[] = "CONTENT-LENGTH";
  if (length - p - 1 <= 17) {
    *examined = length + 1;
    return -1;
  }
  if (data[p + 7] != '-') {
    *examined = p + 8;
    return -1;
  }
  for (int32_t k = 1; k < 14; ++k) {
    if (Upper(data[p + k]) != static_cast<uint8_t>(kName[k])) {
      *examined = std::max(p + k + 1, p + 8);
      return -1;
    }
  }
  int32_t q = p + 14;
  if (data[q] == ':') {
    q += 1;
  } else if (data[q] == '%' && data[q + 1] == '3' && (data[q + 2] == 'A' || data[q + 2] == 'a')) {
    q += 3;
  } else {
    *examined = q + 3;
    return -1;
  }
  for (;;) {
    if (q < length && (data[q] == ' ' || data[q] == '+')) {
      ++q;
    } else if (dontConvert && q + 2 < length && data[q] == '%' && data[q + 1] == '2' && data[q + 2] == '0') {
      q += 3;
    } else {
      break;
    }
  }
  // A value past int32 saturates; the request limit refuses it.
  int64_t number = 0;
  while (q < length && data[q] >= '0' && data[q] <= '9') {
    number = std::min<int64_t>(number * 10 + (data[q] - '0'), INT32_MAX);
    ++q;
  }
  // A run of spaces or digits that reaches the end may go on.
  *examined = q >= length ? length + 1 : q + 1;
  *value = static_cast<int32_t>(number);
  return q;
}

}  // namespace

bool IsRequestComplete(Connection& connection, RequestProgress& progress, const RequestModes& modes) {
  frame::BlockLock lock(connection.recvBuffer);
  const uint8_t* data = lock.data();
  const int32_t length = connection.recvLength;

  if (!progress.methodScanned) {
    progress.methodScanned = true;
    const uint8_t* cr = static_cast<const uint8_t*>(std::memchr(data, '\r', static_cast<size_t>(length)));
    const int32_t firstLineEnd = cr ? static_cast<int32_t>(cr - data) : length;
    int32_t method = -1;
    for (int32_t p = 0; p < firstLineEnd && method < 0; ++p) {
      if (MethodAt(data, p, length, "POST") || MethodAt(data, p, length, "PUT")) {
        connection.isPostOrPut = 1;
        method = p;
      } else if (MethodAt(data, p, length, "GET")) {
        connection.isGet = 1;
        method = p;
      }
    }
    progress.scanPos = method + 1;
    progress.scanLineStart = true;
  }
  if (!connection.isPostOrPut.load()) return true;

  // Stored bytes from settledLength on may still change, so a step that
  // looked at them is done again on the next check.
  const int32_t settled = progress.settledLength;
  const bool linefeedsKept = modes.keepLinefeeds || modes.keepLFFirstLine;
  struct Scan {
    int32_t pos;
    bool lineStart;
    int32_t contentLength;
    bool headEnded;
    int32_t bodyStart;
  };
  Scan s{progress.scanPos, progress.scanLineStart, progress.scanContentLength, progress.scanHeadEnded,
         progress.scanBodyStart};
  Scan resume = s;
  bool resumeMarked = false;
  while (!s.headEnded && s.pos < length) {
    const Scan before = s;
    const int32_t p = s.pos;
    const uint8_t b = data[p];
    int32_t examined = p + 1;
    bool handled = false;
    if (s.lineStart && (b == 'C' || b == 'c')) {
      int32_t value = 0;
      const int32_t behind = MatchContentLength(data, p, length, modes.dontConvert, &value, &examined);
      if (behind >= 0) {
        s.contentLength = value;
        s.pos = behind;
        s.lineStart = false;
        handled = true;
      }
    }
    if (!handled) {
      if (b == '\r') {
        const auto at = [&](int32_t k) { return p + k < length ? data[p + k] : -1; };
        if (linefeedsKept && at(1) == '\n') {
          if (at(2) == '\r' && at(3) == '\n') {
            s.headEnded = true;
            s.bodyStart = p + 4;
          } else {
            s.pos = p + 2;
            s.lineStart = true;
          }
          examined = std::max(examined, p + 4 <= length ? p + 4 : length + 1);
        } else if (at(1) == '\r') {
          s.headEnded = true;
          s.bodyStart = p + 2;
          examined = std::max(examined, p + 2);
        } else {
          s.pos = p + 1;
          s.lineStart = true;
          examined = std::max(examined, p + 2 <= length ? p + 2 : length + 1);
        }
      } else {
        s.pos = p + 1;
        s.lineStart = false;
      }
    }
    if (!resumeMarked && examined > settled) {
      resumeMarked = true;
      resume = before;
    }
  }
  if (!resumeMarked) resume = s;
  progress.scanPos = resume.pos;
  progress.scanLineStart = resume.lineStart;
  progress.scanContentLength = resume.contentLength;
  progress.scanHeadEnded = resume.headEnded;
  progress.scanBodyStart = resume.bodyStart;

  connection.contentLength = s.contentLength;
  return s.headEnded &&
         static_cast<int64_t>(length) + connection.bodyShrink - s.bodyStart >= static_cast<int64_t>(s.contentLength);
}

}  // namespace transfer
