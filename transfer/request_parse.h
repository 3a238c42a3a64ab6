// Collecting one request into a connection's receive buffer.
//
// The bytes are stored as they came; the state of the parse
// (codec::RequestHead: which part of the request the next byte belongs to,
// where the head ends, the announced length) is kept in the request's
// progress and goes on with each chunk from where it stopped, so any split
// of the same bytes gives the same result, and whether the request is
// complete is read from that state, never found by a second scan. The
// server modes' conversion is the dispatch's, once, over the whole request
// (codec::ConvertRequest), after the arguments were taken from the bytes as
// sent. The work per chunk is the chunk, and the buffer doubles when it
// grows, so a request costs time linear in its size.
#pragma once

#include <cstdint>

#include "codec/request_head.h"
#include "frame/shared_state.h"

namespace transfer {

// Bytes a request may take in the receive buffer; a request that would
// need more is refused. From the setting MaxRequestBytes under
// "SOFTWARE\Sockwell" (default 256 MB).
inline constexpr int64_t kDefaultRequestLimit = 256LL * 1024 * 1024;
int64_t RequestLimitSetting();
// Bytes a request's head may take: its first line, its head lines and the
// empty line (for a request without a body, its first line). From the
// setting MaxHeadBytes under "SOFTWARE\Sockwell" (default 64 KB: twice what
// nginx's four large header buffers of 8 KB hold, so a head nginx takes is
// taken here too, while hundreds of records that wait on heads cost tens
// of megabytes at most).
inline constexpr int64_t kDefaultHeadLimit = 64 * 1024;
int64_t HeadLimitSetting();

// The first size of a record's receive buffer, and what a buffer that grew
// goes back to.
inline constexpr int32_t kFirstBufferSize = 32760;

// The server modes, which the dispatch converts the request by.
using RequestModes = codec::RequestModes;

struct RequestLimits {
  int64_t request = kDefaultRequestLimit;
  int64_t head = kDefaultHeadLimit;
};

// Where the collection of one request stands; the receive thread's own,
// zero-initialised at the start of each request.
struct RequestProgress {
  codec::RequestHead head;
};
// The empty line that ends the head has come: the body's time runs now.
inline bool HeadEnded(const RequestProgress& progress) { return progress.head.bodyStart >= 0; }
// The bytes of the body still to come, `stored` bytes being in; 0 while
// the head has not ended.
inline int64_t BodyBytesLeft(const RequestProgress& progress, int64_t stored) {
  if (!HeadEnded(progress)) return 0;
  const int64_t end = progress.head.bodyStart + (progress.head.contentLength > 0 ? progress.head.contentLength : 0);
  return end > stored ? end - stored : 0;
}

enum class AppendResult {
  Stored,    // the bytes are in; the request may be complete (IsRequestComplete)
  TooLarge,  // over the request cap, or an announced body that cannot fit
  HeadTooLarge,
  BadLength,  // a Content-Length that is no number, negative, or two that differ
  NoMemory
};

// Stores `n` received bytes behind the request so far in the connection's
// receive.buffer (growing it as needed, never past the cap), keeping one byte
// free behind the data for a terminator, and takes the parse on over them.
AppendResult AppendRequestData(frame::Connection& connection, RequestProgress& progress, const uint8_t* chunk,
                               int32_t n, const RequestLimits& limits);

// The next read may go straight into the buffer, behind the stored bytes:
// the bytes free there (the terminator's kept), at most `most`, never past
// the cap; 0 when there are none. The buffer does not grow for it: growth
// comes from AppendRequestData, when a chunk read on its own does not fit.
int32_t RequestRoom(const frame::Connection& connection, const RequestLimits& limits, int32_t most);
// Takes the request on over `n` bytes a read put at the room RequestRoom
// gave (no more than it gave), as AppendRequestData does for a chunk.
// `base` is the locked buffer's start, its length word.
AppendResult CommitRequestData(frame::Connection& connection, RequestProgress& progress, uint8_t* base, int32_t n,
                               const RequestLimits& limits);

// True when the stored bytes hold a whole request: the first line, or for
// POST and PUT the head and the body its Content-Length announces. Sets
// isPostOrPut, isGet, headerEnded and contentLength from the parse.
bool IsRequestComplete(frame::Connection& connection, const RequestProgress& progress);

// A buffer that a request grew goes back to its first size (a fresh
// zero-filled block; when none can be had the record keeps none, and the
// next request makes one).
void ShrinkRequestBuffer(frame::Connection& connection);

}  // namespace transfer
