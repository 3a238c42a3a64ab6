// The one rule of where a request's parts lie: its first line, the lines
// of its head, the empty line that ends the head, and the body that a
// Content-Length announces. The receive thread runs it as the bytes come,
// to know when a request is complete; the dispatch runs it again over the
// whole request, to find the query and the body it parses arguments from.
//
// The parse is resumable, in the manner of nginx's request-line parser:
// every byte received so far stays where it was put (the receive buffer),
// and RequestHead keeps the state and the place of the next byte to look
// at, so any split of the same bytes gives the same result. A head line is
// looked at once it has ended, as a whole, at the place where it lies.
//
// Line ends: a CR, a CR LF, or a bare LF end a line (an LF right after a CR
// belongs to that CR). A request whose first line names POST or PUT goes on
// with its head and its body; any other is the first line alone.
#pragma once

#include <cstdint>

namespace codec {

enum class HeadState : uint8_t {
  FirstLine,    // in the first line
  FirstLineCr,  // the first line ended at a CR: an LF may follow
  LineStart,    // at the first byte of a head line
  HeadLine,     // in a head line that began at lineStart
  HeadLineCr,   // a head line ended at a CR: an LF may follow
  EmptyLineCr,  // the empty line ended at a CR: an LF may follow, then the body
  Body,         // the body from bodyStart, contentLength bytes
  Done          // a verdict other than NeedMore was given
};

enum class HeadVerdict : uint8_t {
  NeedMore,
  Complete,
  HeadTooLarge,  // the head (for GET the first line) did not end within the head cap
  TooLarge,      // the announced body does not fit the request cap
  BadLength      // a Content-Length that is no number, or two that differ
};

struct HeadLimits {
  int64_t head = INT64_MAX;     // bytes before the body (the first line for GET)
  int64_t request = INT64_MAX;  // head and body
};

struct RequestHead {
  HeadState state = HeadState::FirstLine;
  HeadVerdict verdict = HeadVerdict::NeedMore;
  int64_t pos = 0;             // the next byte to look at
  int64_t lineStart = 0;       // the current head line's first byte
  int64_t firstLineEnd = 0;    // the first line's terminator (CR or LF), once found
  int64_t bodyStart = -1;      // behind the empty line's terminator, once found
  int64_t contentLength = -1;  // -1 while none was announced
  int64_t end = -1;            // behind the request's last byte, once complete
  bool isGet = false;
  bool isPostOrPut = false;
};

// Goes on from head.pos over `bytes` (the request so far, from its first
// byte; `length` of them) and gives the verdict, also kept in head.verdict.
// Once the verdict is not NeedMore, further calls give it again.
HeadVerdict AdvanceRequestHead(RequestHead& head, const uint8_t* bytes, int64_t length, const HeadLimits& limits);

// A request that is complete as the bytes stand, with no limits: the head
// of the whole request at once.
RequestHead ParseWholeRequest(const uint8_t* bytes, int64_t length);

// The server modes' conversion of a request's data, in place, by the one
// decoder: the first line (up to and with its terminator) unless
// dontConvertFL, the rest unless dontConvert; an LF right after a CR is
// dropped unless keepLinefeeds or keepLFFirstLine. Returns the new length.
struct RequestModes {
  bool dontConvert = false;
  bool keepLinefeeds = false;
  bool dontConvertFL = false;
  bool keepLFFirstLine = false;
  char delimAlias = '&';
};
int64_t ConvertRequest(uint8_t* bytes, int64_t length, const RequestModes& modes);

// The length of the first line with its terminator: behind its first CR
// or LF (an LF after that CR is the next line's to drop), or `length`.
int64_t FirstLineLength(const uint8_t* bytes, int64_t length);

}  // namespace codec
