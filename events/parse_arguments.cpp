#include "events/parse_arguments.h"

#include <algorithm>
#include <cstring>

#include "codec/percent.h"
#include "codec/request_head.h"

namespace events {

namespace {

bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

std::string Decoded(const uint8_t* bytes, size_t length, bool decode) {
  std::string text(reinterpret_cast<const char*>(bytes), length);
  if (decode) {
    codec::PercentRules rules;  // escapes and '+'; '&' and line feeds stay
    text.resize(codec::PercentDecode(reinterpret_cast<uint8_t*>(text.data()), text.size(), text.size(), rules, rules));
  }
  return text;
}

// The end of the last pair of a request line: before the blank that
// precedes a closing "HTTP" (the last 'H' of the pair), when there is one.
size_t CutProtocol(const uint8_t* b, size_t start, size_t end) {
  for (size_t h = end; h > start; --h) {
    if (b[h - 1] != 'H') continue;
    if (h - 1 + 4 <= end && std::memcmp(b + h - 1, "HTTP", 4) == 0 && h - 1 > start) return h - 2;
    return end;
  }
  return end;
}

// The pairs of [from, to): each ends at '&', a line end or `to`, and the
// parse stops at a line end.
void ReadPairs(const uint8_t* b, size_t from, size_t to, bool requestLine, bool decode, size_t maxRows,
               RequestArguments& out) {
  size_t i = from;
  while (i < to) {
    const size_t nameStart = i;
    while (i < to && b[i] != '=' && b[i] != '&' && !IsLineEnd(b[i])) ++i;
    size_t nameEnd = i;
    const bool hasValue = i < to && b[i] == '=';
    size_t valueStart = i, valueEnd = i;
    if (hasValue) {
      valueStart = ++i;
      while (i < to && b[i] != '&' && !IsLineEnd(b[i])) ++i;
      valueEnd = i;
    }
    const bool last = i >= to || IsLineEnd(b[i]);
    if (last && requestLine) {
      if (hasValue)
        valueEnd = CutProtocol(b, valueStart, valueEnd);
      else
        nameEnd = CutProtocol(b, nameStart, nameEnd);
    }
    // "&&" and a trailing '&' hold no pair.
    if (hasValue || nameEnd > nameStart) {
      if (out.rows.size() < maxRows) {
        out.rows.push_back({Decoded(b + nameStart, nameEnd - nameStart, decode),
                            Decoded(b + valueStart, valueEnd - valueStart, decode)});
      } else {
        ++out.dropped;
      }
    }
    if (last) break;
    ++i;  // the '&'
  }
}

}  // namespace

RequestArguments ParseRequestArguments(const uint8_t* data, size_t length, bool decode, size_t maxRows) {
  RequestArguments arguments;
  const codec::RequestHead head = codec::ParseWholeRequest(data, static_cast<int64_t>(length));
  if (head.isGet) {
    arguments.fillsList = true;
    const size_t lineEnd = static_cast<size_t>(head.firstLineEnd);
    const void* mark = std::memchr(data, '?', lineEnd);
    if (!mark) return arguments;
    const size_t from = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) + 1;
    ReadPairs(data, from, lineEnd, true, decode, maxRows, arguments);
  } else if (head.isPostOrPut && head.bodyStart >= 0) {
    arguments.fillsList = true;
    const auto from = static_cast<size_t>(head.bodyStart);
    const auto to = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(length), head.bodyStart + std::max<int64_t>(head.contentLength, 0)));
    ReadPairs(data, from, to, false, decode, maxRows, arguments);
  }
  return arguments;
}

}  // namespace events
