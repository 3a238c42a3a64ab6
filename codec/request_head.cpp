#include "codec/request_head.h"

#include <algorithm>
#include <cstring>

#include "codec/percent.h"

namespace codec {

namespace {

constexpr int64_t kLengthSaturation = INT32_MAX;

uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

// The first CR or LF in [from, to), or `to`.
int64_t LineEnd(const uint8_t* bytes, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i)
    if (bytes[i] == '\r' || bytes[i] == '\n') return i;
  return to;
}

bool MethodAt(const uint8_t* line, int64_t p, int64_t end, const char* name) {
  const auto n = static_cast<int64_t>(std::strlen(name));
  if (p + n >= end) return false;
  if (std::memcmp(line + p, name, static_cast<size_t>(n)) != 0) return false;
  return line[p + n] == ' ' || line[p + n] == '+';
}

// The first POST, PUT or GET followed by a space or '+' in the first line
// names the method.
void FindMethod(RequestHead& head, const uint8_t* line, int64_t end) {
  for (int64_t p = 0; p < end; ++p) {
    if (MethodAt(line, p, end, "POST") || MethodAt(line, p, end, "PUT")) {
      head.isPostOrPut = true;
      return;
    }
    if (MethodAt(line, p, end, "GET")) {
      head.isGet = true;
      return;
    }
  }
}

// A blank inside a header value: space, tab, '+' or an escaped space.
int64_t BlankAt(const uint8_t* b, int64_t p, int64_t end) {
  if (p >= end) return 0;
  if (b[p] == ' ' || b[p] == '\t' || b[p] == '+') return 1;
  if (b[p] == '%' && p + 2 < end && b[p + 1] == '2' && b[p + 2] == '0') return 3;
  return 0;
}

enum class LengthLine { Other, Valid, Invalid };

// A head line [p, end): a Content-Length header (its name in either case,
// then ':' or an escaped colon) with its value, or another line.
LengthLine ReadContentLength(const uint8_t* b, int64_t p, int64_t end, int64_t* value) {
  static constexpr char kName[] = "CONTENT-LENGTH";
  constexpr int64_t kNameLength = sizeof kName - 1;
  if (end - p < kNameLength + 1) return LengthLine::Other;
  for (int64_t k = 0; k < kNameLength; ++k)
    if (Upper(b[p + k]) != static_cast<uint8_t>(kName[k])) return LengthLine::Other;
  int64_t q = p + kNameLength;
  if (b[q] == ':') {
    q += 1;
  } else if (b[q] == '%' && q + 2 < end && b[q + 1] == '3' && Upper(b[q + 2]) == 'A') {
    q += 3;
  } else {
    return LengthLine::Other;
  }
  for (int64_t n; (n = BlankAt(b, q, end)) > 0;) q += n;
  const int64_t digits = q;
  int64_t number = 0;
  while (q < end && b[q] >= '0' && b[q] <= '9') {
    // Past int32 it saturates: the request cap refuses it as too large.
    number = std::min<int64_t>(number * 10 + (b[q] - '0'), kLengthSaturation);
    ++q;
  }
  if (q == digits) return LengthLine::Invalid;
  for (int64_t n; (n = BlankAt(b, q, end)) > 0;) q += n;
  if (q != end) return LengthLine::Invalid;
  *value = number;
  return LengthLine::Valid;
}

HeadVerdict Give(RequestHead& head, HeadVerdict verdict) {
  head.verdict = verdict;
  if (verdict != HeadVerdict::NeedMore) head.state = HeadState::Done;
  return verdict;
}

// The head has ended: the body (if any) starts at `bodyStart`.
void StartBody(RequestHead& head, int64_t bodyStart) {
  head.bodyStart = bodyStart;
  head.state = HeadState::Body;
  head.pos = bodyStart;
}

}  // namespace

HeadVerdict AdvanceRequestHead(RequestHead& head, const uint8_t* b, int64_t length, const HeadLimits& limits) {
  if (head.state == HeadState::Done) return head.verdict;
  for (;;) {
    // Without a body there is nothing to wait for behind the empty line's
    // CR: an LF that may follow is not part of the request.
    if (head.state == HeadState::EmptyLineCr && head.contentLength <= 0) StartBody(head, head.pos);
    // Bytes before the body count against the head cap: a head that has
    // not ended when the cap is reached is refused, whatever comes next.
    if (head.state != HeadState::Body && head.pos >= limits.head) return Give(head, HeadVerdict::HeadTooLarge);
    const int64_t stop = head.state == HeadState::Body ? length : std::min(length, limits.head);
    if (head.pos >= stop && head.state != HeadState::Body) return Give(head, HeadVerdict::NeedMore);
    switch (head.state) {
      case HeadState::FirstLine: {
        const int64_t at = LineEnd(b, head.pos, stop);
        head.pos = at;
        if (at == stop) continue;
        head.firstLineEnd = at;
        FindMethod(head, b, at);
        head.pos = at + 1;
        if (!head.isPostOrPut) {
          head.end = at + 1;
          return Give(head, HeadVerdict::Complete);
        }
        head.state = b[at] == '\r' ? HeadState::FirstLineCr : HeadState::LineStart;
        break;
      }
      case HeadState::FirstLineCr:
      case HeadState::HeadLineCr:
        if (b[head.pos] == '\n') ++head.pos;
        head.state = HeadState::LineStart;
        break;
      case HeadState::LineStart:
        if (b[head.pos] == '\r') {
          ++head.pos;
          head.state = HeadState::EmptyLineCr;
        } else if (b[head.pos] == '\n') {
          StartBody(head, head.pos + 1);
        } else {
          head.lineStart = head.pos;
          head.state = HeadState::HeadLine;
        }
        break;
      case HeadState::EmptyLineCr:
        StartBody(head, b[head.pos] == '\n' ? head.pos + 1 : head.pos);
        break;
      case HeadState::HeadLine: {
        const int64_t at = LineEnd(b, head.pos, stop);
        head.pos = at;
        if (at == stop) continue;
        int64_t value = 0;
        switch (ReadContentLength(b, head.lineStart, at, &value)) {
          case LengthLine::Other:
            break;
          case LengthLine::Invalid:
            return Give(head, HeadVerdict::BadLength);
          case LengthLine::Valid:
            if (head.contentLength >= 0 && head.contentLength != value) return Give(head, HeadVerdict::BadLength);
            head.contentLength = value;
            break;
        }
        head.pos = at + 1;
        head.state = b[at] == '\r' ? HeadState::HeadLineCr : HeadState::LineStart;
        break;
      }
      case HeadState::Body: {
        const int64_t body = std::max<int64_t>(head.contentLength, 0);
        if (head.bodyStart + body > limits.request) return Give(head, HeadVerdict::TooLarge);
        head.pos = std::min(length, head.bodyStart + body);
        if (length - head.bodyStart < body) return Give(head, HeadVerdict::NeedMore);
        head.end = head.bodyStart + body;
        return Give(head, HeadVerdict::Complete);
      }
      case HeadState::Done:
        return head.verdict;
    }
  }
}

RequestHead ParseWholeRequest(const uint8_t* bytes, int64_t length) {
  RequestHead head;
  (void)AdvanceRequestHead(head, bytes, length, HeadLimits{});
  return head;
}

int64_t FirstLineLength(const uint8_t* bytes, int64_t length) {
  const int64_t at = LineEnd(bytes, 0, length);
  return at < length ? at + 1 : length;
}

int64_t ConvertRequest(uint8_t* bytes, int64_t length, const RequestModes& modes) {
  using Linefeeds = PercentRules::Linefeeds;
  PercentRules first, rest;
  first.escapes = first.plusAsSpace = !modes.dontConvertFL;
  first.ampersandAs = modes.dontConvertFL ? '&' : static_cast<uint8_t>(modes.delimAlias);
  rest.escapes = rest.plusAsSpace = !modes.dontConvert;
  const Linefeeds linefeeds = modes.keepLinefeeds || modes.keepLFFirstLine ? Linefeeds::Keep : Linefeeds::DropAfterCr;
  first.linefeeds = rest.linefeeds = linefeeds;
  if (modes.dontConvert && modes.dontConvertFL && linefeeds == Linefeeds::Keep) return length;
  const int64_t split = FirstLineLength(bytes, length);
  return static_cast<int64_t>(
      PercentDecode(bytes, static_cast<size_t>(length), static_cast<size_t>(split), first, rest));
}

}  // namespace codec
