// Collecting one request into a connection's receive buffer: the
// conversion by the session's server modes while the bytes are stored, and
// the check whether the request is complete.
//
// Both work as if every byte received so far had arrived in one piece: the
// few bytes at the end whose meaning depends on what follows (an escape cut
// short, a CR whose next bytes decide about a linefeed or the end of the
// head) are stored provisionally and redone when the next chunk comes, so
// any split of the same bytes gives the same stored request, flags and
// completion. The work per chunk is the chunk plus that short tail, and the
// buffer doubles when it grows, so a request costs time linear in its size.
#pragma once

#include <cstdint>

#include "frame/shared_state.h"

namespace transfer {

// Bytes a request may take in the receive buffer; a request that would
// need more is refused. From the setting MaxRequestBytes under
// "SOFTWARE\Sockwell" (default 256 MB).
inline constexpr int64_t kDefaultRequestLimit = 256LL * 1024 * 1024;
int64_t RequestLimitSetting();

// The server modes as the receive thread reads them once per request.
struct RequestModes {
  bool dontConvert = false;
  bool keepLinefeeds = false;
  bool dontConvertFL = false;
  bool keepLFFirstLine = false;
  char delimAlias = '&';
};
RequestModes ModesOf(const frame::Session& session);

// Where the collection of one request stands; the receive thread's own,
// zero-initialised at the start of each request.
struct RequestProgress {
  // The state before the provisional tail, and the tail's input bytes.
  int32_t settledLength = 0;
  int32_t settledShrink = 0;
  bool settledHeaderEnded = false;
  bool settledFirstLineDone = false;
  uint8_t tail[4] = {};
  int32_t tailLength = 0;
  bool firstLineDone = false;  // the first line's CR is stored
  // The completion check's place: resumed from here on the next check.
  bool methodScanned = false;
  int32_t scanPos = 0;
  bool scanLineStart = false;
  int32_t scanContentLength = 0;
  bool scanHeadEnded = false;
  int32_t scanBodyStart = 0;
};

enum class AppendResult { Stored, TooLarge, NoMemory };

// Converts and stores `n` received bytes behind the request so far in the
// connection's recvBuffer (growing it as needed), keeping one byte free
// behind the data for a terminator. `limit` bounds the stored request.
AppendResult AppendRequestData(frame::Connection& connection, RequestProgress& progress, const RequestModes& modes,
                               const uint8_t* chunk, int32_t n, int64_t limit);

// True when the stored bytes are a whole request: the first line, or for
// POST and PUT the head and the body its Content-Length announces. Sets
// isPostOrPut, isGet and contentLength. Only once the first line is stored.
bool IsRequestComplete(frame::Connection& connection, RequestProgress& progress, const RequestModes& modes);

}  // namespace transfer
