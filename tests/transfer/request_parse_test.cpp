// Collecting a request: every request of the table, whole, byte by byte
// and in every two-piece split, gives the same stored request, flags and
// completion, and the same data once converted by every combination of the
// server modes; the cases whose result the server modes fix; the caps and
// the lengths the collector refuses.
#include "transfer/request_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/blocks.h"

namespace {

using transfer::AppendRequestData;
using transfer::AppendResult;
using transfer::CommitRequestData;
using transfer::IsRequestComplete;
using transfer::RequestLimits;
using transfer::RequestModes;
using transfer::RequestProgress;
using transfer::RequestRoom;

// The request as the handler would be given it (converted by the modes of
// the collector) and what the collector found.
struct Outcome {
  // Holds the bytes after conversion, so it can be shorter than what the record stored: a body of
  // %41bc appears here as Abc.
  std::string stored;
  bool complete = false;
  // The tables below fill these by position, so the order stored, complete, isGet, isPostOrPut,
  // contentLength must stay as it is.
  int32_t isGet = 0, isPostOrPut = 0, contentLength = 0;
  // The defaulted comparison covers each field, so one ASSERT_EQ checks bytes, completion, flags
  // and length together, and a field added later joins in by itself.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print an Outcome when a comparison fails. CR and LF are written as
// visible escapes, since many cases differ only in which of the two was kept.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  std::string shown;
  for (char c : o.stored) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out << "{\"" << shown << "\" complete=" << o.complete << " get=" << o.isGet << " post=" << o.isPostOrPut
             << " length=" << o.contentLength << "}";
}

// One connection record with a fresh receive buffer, fed piece by piece.
class Collector {
 public:
  explicit Collector(const RequestModes& modes, int64_t limit = transfer::kDefaultRequestLimit,
                     int64_t headLimit = transfer::kDefaultHeadLimit)
      : modes_(modes), limits_{limit, headLimit} {
    record_ = std::make_unique<frame::Connection>();
    // The first four bytes of the block are not request data: reads and writes here start at base
    // + 4. One more byte stays free for the terminator, so 32760 bytes take at most 32755 of
    // request.
    record_->receive.buffer = plat::AllocBlock(32760);
    // Must match the size allocated above, because the room for a read is worked out from this
    // field and not from the block.
    record_->receive.capacity = 32760;
  }
  // Takes the handle from the record and not from a saved copy, so the block freed is the one the
  // record holds after any growth.
  ~Collector() { plat::FreeBlock(record_->receive.buffer); }
  // Hands one piece to the collector as a chunk of its own. Unlike Place, this path can grow the
  // buffer. Completion is looked at again only after Stored; a refused piece leaves the earlier
  // answer in place.
  AppendResult Feed(const std::string& bytes) {
    const AppendResult result = AppendRequestData(*record_, progress_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<int32_t>(bytes.size()), limits_);
    if (result == AppendResult::Stored) complete_ = IsRequestComplete(*record_, progress_);
    return result;
  }
  // As the receive thread's read straight into the buffer: as many of the
  // bytes as the room takes, at most `most`; -1 when there is no room.
  int64_t Place(const std::string& bytes, int32_t most = 1 << 20) {
    const int32_t room = RequestRoom(*record_, limits_, most);
    // -1 keeps "no room" apart from 0, which is the count returned for an empty piece.
    if (room == 0) return -1;
    const auto n = static_cast<int32_t>(std::min<size_t>(bytes.size(), static_cast<size_t>(room)));
    auto* base = static_cast<uint8_t*>(plat::LockBlock(record_->receive.buffer));
    // Copies directly behind the bytes already stored. The copy alone leaves receive.length as it
    // was, so the bytes count only once CommitRequestData is told how many arrived.
    std::memcpy(base + 4 + record_->receive.length, bytes.data(), static_cast<size_t>(n));
    // The commit works through the base pointer, so it has to come before the block is unlocked.
    const AppendResult result = CommitRequestData(*record_, progress_, base, n, limits_);
    plat::UnlockBlock(record_->receive.buffer);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
    // returns a count.
    EXPECT_EQ(result, AppendResult::Stored);
    if (result == AppendResult::Stored) complete_ = IsRequestComplete(*record_, progress_);
    return n;
  }
  // The stored bytes up to the request's end (what came behind it in the
  // same chunk depends on the chunks), converted by the modes.
  Outcome Result() const {
    Outcome o;
    const auto* base = static_cast<const char*>(plat::LockBlock(record_->receive.buffer));
    // A complete request is cut at its own end: with Content-Length 1 and the body abc, only a
    // remains. Without the cut, the outcome would depend on how much of the following bytes came
    // in the same piece. An incomplete request shows whatever is stored so far.
    const int64_t end = complete_ ? progress_.head.end : record_->receive.length;
    o.stored.assign(base + 4, static_cast<size_t>(end));
    plat::UnlockBlock(record_->receive.buffer);
    // Conversion runs in place on the copy and returns the new length, to which the string is then
    // cut. The record keeps its raw bytes, so Result can be called after each byte without
    // disturbing the pieces still to come.
    o.stored.resize(static_cast<size_t>(codec::ConvertRequest(reinterpret_cast<uint8_t*>(o.stored.data()),
                                                              static_cast<int64_t>(o.stored.size()), modes_)));
    o.complete = complete_;
    o.isGet = record_->receive.isGet.load();
    o.isPostOrPut = record_->receive.isPostOrPut.load();
    // Reported for POST and PUT only; for a GET the outcome is 0 whatever the record's field
    // holds.
    o.contentLength = o.isPostOrPut ? record_->receive.contentLength : 0;
    return o;
  }
  const frame::Connection& record() const { return *record_; }

 private:
  // Used only in Result. Neither AppendRequestData nor CommitRequestData receives the modes, so
  // collecting and finding the end work on raw bytes.
  RequestModes modes_;
  RequestLimits limits_;
  std::unique_ptr<frame::Connection> record_;
  // Carries the parsing state from one piece to the next, so it must stay with its record for the
  // whole request.
  RequestProgress progress_;
  bool complete_ = false;
};

// The reference the split runs are compared with: a new collector given the bytes in one piece.
// Feed's result is not checked here, so a refusal would show only through the outcome.
Outcome Whole(const RequestModes& modes, const std::string& bytes) {
  Collector c(modes);
  c.Feed(bytes);
  return c.Result();
}

RequestModes Modes(bool dontConvert, bool keepLinefeeds, bool dontConvertFL, bool keepLFFirstLine) {
  RequestModes m;
  m.dontConvert = dontConvert;
  m.keepLinefeeds = keepLinefeeds;
  m.dontConvertFL = dontConvertFL;
  m.keepLFFirstLine = keepLFFirstLine;
  // The character that replaces '&' in a converted first line: /a?x=%41&y=+ becomes /a?x=A|y= and
  // a space. In a body '&' stays.
  m.delimAlias = '|';
  return m;
}

// Lengths count raw bytes, and some bodies go on past theirs: he%41lo has seven bytes against an
// announced six, so the request ends after the l and converts to heAl. Others hold cut-off escapes
// such as %4 and %2, lone CR line ends, or the header's name inside a Cookie value.
const std::vector<std::string> kRequests = {
    "GET /a?b=%41&c=+d HTTP/1.1\r\nHost: x\r\n\r\n",
    "POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r\nhe%41lo",
    "PUT /x?y=%4 HTTP/1.1\r\ncontent-length%3A  12\r\nX: 1\r\n\r\na+b&c%2\r\nd%20",
    "POST /q HTTP/1.1\r\nCookie: Content-Length: 99\r\nContent-Length: 2\r\n\r\nab",
    "POST / HTTP/1.1\r\n\r\n",
    "POST /c HTTP/1.0\rContent-Length: 3\r\rxyz",
    "post /lower HTTP/1.1\r\nPOST+ Content-Length:%201\r\n\r\n\r\n",
    "POST /d HTTP/1.1\r\nContent-Length: 4\r\n\r\na\r\nb",
    // Runs of plain bytes between the bytes the modes change, in the head
    // and the body, cut at every place by the splits.
    "POST /e HTTP/1.1\r\nX-Run: plain text\r\nContent-Length: 30\r\n\r\nplain run%41+more\r\nplain%2 end+",
};

std::vector<RequestModes> AllModes() {
  std::vector<RequestModes> all;
  // One bit for each flag, in the order of the parameters of Modes: bits = 5 sets dontConvert and
  // dontConvertFL. The values 0 to 15 give the 16 combinations.
  for (int bits = 0; bits < 16; ++bits) all.push_back(Modes(bits & 1, bits & 2, bits & 4, bits & 8));
  return all;
}

TEST(RequestCollection, EverySplitGivesTheResultOfTheUnsplitBytes) {
  for (const RequestModes& modes : AllModes()) {
    for (const std::string& request : kRequests) {
      SCOPED_TRACE(::testing::Message() << "modes " << modes.dontConvert << modes.keepLinefeeds << modes.dontConvertFL
                                        << modes.keepLFFirstLine << " request " << request);
      // Byte by byte: after every byte, the result of that prefix whole.
      Collector bytewise(modes);
      for (size_t k = 1; k <= request.size(); ++k) {
        ASSERT_EQ(bytewise.Feed(request.substr(k - 1, 1)), AppendResult::Stored);
        // Compares unfinished states too, so a flag or length set a byte too early or too late is
        // caught at that byte and not only at the end.
        ASSERT_EQ(bytewise.Result(), Whole(modes, request.substr(0, k))) << "after " << k << " bytes";
      }
      const Outcome whole = Whole(modes, request);
      // Runs from 1 to size - 1, so neither piece is empty.
      for (size_t split = 1; split < request.size(); ++split) {
        Collector twice(modes);
        twice.Feed(request.substr(0, split));
        twice.Feed(request.substr(split));
        ASSERT_EQ(twice.Result(), whole) << "split at " << split;
        // The same pieces read straight into the buffer.
        Collector placed(modes);
        // The requests are far smaller than the buffer, so each piece must be taken whole; a
        // smaller count would mean the room was worked out wrongly.
        ASSERT_EQ(placed.Place(request.substr(0, split)), static_cast<int64_t>(split));
        ASSERT_EQ(placed.Place(request.substr(split)), static_cast<int64_t>(request.size() - split));
        ASSERT_EQ(placed.Result(), whole) << "placed, split at " << split;
      }
    }
  }
}

struct Expected {
  const char* label;
  RequestModes modes;
  std::string request;
  Outcome outcome;
};

TEST(RequestCollection, ResultsByServerMode) {
  const RequestModes plain = Modes(false, false, false, false);
  // Here the outcomes are written out, because the split test only shows that runs agree with each
  // other. Content length stays the raw count after conversion: %41%41 is announced as 6 and ends
  // as AA.
  const std::vector<Expected> cases = {
      {"GET ends at its CR, no LF kept", plain, "GET /a HTTP/1.1\r\n", {"GET /a HTTP/1.1\r", true, 1, 0, 0}},
      {"first line decoded, '&' as the alias",
       plain,
       "GET /a?x=%41&y=+ HTTP/1.1\r",
       {"GET /a?x=A|y=  HTTP/1.1\r", true, 1, 0, 0}},
      {"POST head with CR line ends and its body",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       {"POST /p HTTP/1.1\rContent-Length: 5\r\rhello", true, 0, 1, 5}},
      {"an escape in the body counts three bytes",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n%41bc",
       {"POST /p HTTP/1.1\rContent-Length: 5\r\rAbc", true, 0, 1, 5}},
      {"the body not yet complete",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhell",
       {"POST /p HTTP/1.1\rContent-Length: 5\r\rhell", false, 0, 1, 5}},
      {"'&' in the body stays",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\na&b",
       {"POST /p HTTP/1.1\rContent-Length: 3\r\ra&b", true, 0, 1, 3}},
      {"linefeeds kept",
       Modes(false, true, false, false),
       "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
       {"POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", true, 0, 1, 2}},
      // Linefeeds after the first line kept, the end of the head found.
      {"keepLFFirstLine alone",
       Modes(false, false, false, true),
       "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
       {"POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", true, 0, 1, 2}},
      // Linefeeds that are dropped from the body still count.
      {"dontConvert body with CR LF",
       Modes(true, false, false, false),
       "POST /d HTTP/1.1\r\nContent-Length: 4\r\n\r\na\r\nb",
       {"POST /d HTTP/1.1\rContent-Length: 4\r\ra\rb", true, 0, 1, 4}},
      {"no Content-Length: the head is the request",
       plain,
       "POST / HTTP/1.1\r\n\r\n",
       {"POST / HTTP/1.1\r\r", true, 0, 1, 0}},
      {"a bare CR LF CR ends the head",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r%41%41",
       {"POST /p HTTP/1.1\rContent-Length: 6\r\rAA", true, 0, 1, 6}},
      {"bare LF line ends",
       plain,
       "POST /p HTTP/1.1\nContent-Length: 2\n\nab",
       {"POST /p HTTP/1.1\nContent-Length: 2\n\nab", true, 0, 1, 2}},
      {"a request line ending in a bare LF",
       plain,
       "GET /a HTTP/1.1\nHost: x\n\n",
       {"GET /a HTTP/1.1\n", true, 1, 0, 0}},
      {"an escaped percent sign decoded once",
       plain,
       "GET /a?v=100%2541 HTTP/1.1\r\n",
       {"GET /a?v=100%41 HTTP/1.1\r", true, 1, 0, 0}},
      {"dontConvertFL keeps the first line",
       Modes(false, false, true, false),
       "GET /%41+& HTTP/1.1\r\n",
       {"GET /%41+& HTTP/1.1\r", true, 1, 0, 0}},
      {"only the announced body is the request",
       plain,
       "POST /p HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc",
       {"POST /p HTTP/1.1\rContent-Length: 1\r\ra", true, 0, 1, 1}},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.label);
    // A non-fatal check, so one wrong case does not hide the ones after it.
    EXPECT_EQ(Whole(c.modes, c.request), c.outcome);
  }
}

TEST(RequestCollection, LargeBodyGrowsTheBufferByDoublingAndCompletes) {
  const RequestModes modes = Modes(false, false, false, false);
  Collector c(modes);
  // 4194304 bytes, sent as 508 chunks of 8256 and a last one of 256.
  const int32_t body = 4 * 1024 * 1024;
  c.Feed("POST /big HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n");
  const std::string chunk(8256, 'z');
  int32_t sent = 0;
  int grows = 0;
  int32_t capacity = c.record().receive.capacity;
  // Also stops if completion is reported early; the check that sent equals body then fails.
  while (sent < body && !c.Result().complete) {
    const int32_t n = std::min<int32_t>(8256, body - sent);
    ASSERT_EQ(c.Feed(chunk.substr(0, static_cast<size_t>(n))), AppendResult::Stored);
    sent += n;
    // Growth is seen as a change of capacity between two feeds.
    if (c.record().receive.capacity != capacity) {
      ++grows;
      capacity = c.record().receive.capacity;
    }
  }
  EXPECT_TRUE(c.Result().complete);
  EXPECT_EQ(sent, body);
  // Doubling from 32760 passes 4 MiB at the eighth step (8386560), which leaves a little slack.
  // Growing by one chunk at a time would take hundreds of steps.
  EXPECT_LE(grows, 10) << "the buffer doubles";
}

// A read straight into the buffer takes what is free there, keeping the
// terminator's byte, and never passes the cap: the bytes behind it come as
// a chunk of their own, which grows the buffer or meets the cap.
TEST(RequestCollection, RoomForAReadStopsAtTheBufferAndTheCap) {
  const RequestModes modes = Modes(false, false, false, false);
  const std::string head = "POST /r HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
  {
    Collector c(modes);
    ASSERT_EQ(c.Place(head), static_cast<int64_t>(head.size()));
    const std::string body(100000, 'b');
    const int64_t placed = c.Place(body);
    // The head is 44 bytes, so 32711 of the 100000 body bytes fit.
    EXPECT_EQ(placed, 32760 - 4 - 1 - static_cast<int64_t>(head.size())) << "the buffer's room, terminator kept";
    EXPECT_EQ(c.Place(body), -1) << "a full buffer has no room";
    // Place cannot enlarge the buffer, so the full one is grown by feeding a chunk, after which
    // reading in place works again.
    EXPECT_EQ(c.Feed(body.substr(0, 8256)), AppendResult::Stored);
    EXPECT_GT(c.record().receive.capacity, 32760);
    EXPECT_EQ(c.Place(body, 1000), 1000) << "the read's own bound";
    // Only 32711 + 8256 + 1000 = 41967 of the announced 100000 bytes have come.
    EXPECT_FALSE(c.Result().complete);
  }
  {
    // The cap lies below the buffer's 32760 bytes, so here the cap and not the buffer sets the
    // room.
    Collector c(modes, 20000);
    ASSERT_EQ(c.Place("GET /"), 5);
    EXPECT_EQ(c.Place(std::string(30000, 'a')), 20000 - 5) << "up to the cap";
    EXPECT_EQ(c.Place("a"), -1) << "nothing past the cap";
    // The buffer still has free bytes, but this one would be byte 20001 of the request.
    EXPECT_EQ(c.Feed("\r"), AppendResult::TooLarge);
  }
}

TEST(RequestCollection, RequestsThatAreRefused) {
  struct Refusal {
    const char* label;
    std::string request;
    int64_t limit, headLimit;
    AppendResult result;
  };
  const std::string post = "POST /p HTTP/1.1\r\n";
  // Each row that tests one cap leaves the other wide enough not to interfere, so the verdict
  // names the cap meant. The announced lengths are refused from the head alone, with no body byte
  // sent.
  const std::vector<Refusal> cases = {
      {"an announced body over the cap", post + "Content-Length: 50000\r\n\r\n", 40000, 65536, AppendResult::TooLarge},
      {"a digit run past int32", post + "Content-Length: 99999999999\r\n\r\n", 40000, 65536, AppendResult::TooLarge},
      {"a cap below the buffer's first size", "GET /" + std::string(5000, 'a') + "\r\n", 1000, 65536,
       AppendResult::TooLarge},
      {"a request line past the head cap", "GET /" + std::string(5000, 'a') + "\r\n", 100000, 2000,
       AppendResult::HeadTooLarge},
      {"a head line past the head cap", post + "X: " + std::string(3000, 'h') + "\r\n\r\n", 100000, 2000,
       AppendResult::HeadTooLarge},
      {"a negative length", post + "Content-Length: -5\r\n\r\n", 100000, 65536, AppendResult::BadLength},
      {"a length that is no number", post + "Content-Length: 5a\r\n\r\n", 100000, 65536, AppendResult::BadLength},
      {"two lengths that differ", post + "Content-Length: 5\r\ncontent-length: 6\r\n\r\n", 100000, 65536,
       AppendResult::BadLength},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    Collector whole(Modes(false, false, false, false), c.limit, c.headLimit);
    EXPECT_EQ(whole.Feed(c.request), c.result);
    // Byte by byte, the same verdict at some byte.
    Collector bytewise(Modes(false, false, false, false), c.limit, c.headLimit);
    AppendResult result = AppendResult::Stored;
    // Stops at the first verdict other than Stored. If none comes, result is still Stored and the
    // check below fails.
    for (size_t k = 0; k < c.request.size() && result == AppendResult::Stored; ++k)
      result = bytewise.Feed(c.request.substr(k, 1));
    EXPECT_EQ(result, c.result);
  }
  // A body that grows past the cap.
  Collector c(Modes(false, false, false, false), 40000);
  ASSERT_EQ(c.Feed("POST /big HTTP/1.1\r\nContent-Length: 30000\r\n\r\n"), AppendResult::Stored);
  EXPECT_EQ(c.Feed(std::string(29000, 'a')), AppendResult::Stored);
  EXPECT_FALSE(c.Result().complete);
  // The first 1000 bytes bring the body from 29000 to its announced 30000; the 16 behind them
  // belong to a next request and arrive in the same piece.
  EXPECT_EQ(c.Feed(std::string(1000, 'a') + "GET / HTTP/1.1\r\n"), AppendResult::Stored);
  EXPECT_TRUE(c.Result().complete) << "the bytes behind the request are not held against it";
}

}  // namespace
