// The parsing of a request's arguments from the request as sent: a pure
// function of the bytes, which the dispatch and its fuzz target both call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace events {

struct ArgumentRow {
  std::string name, value;
};

struct RequestArguments {
  // The request is one whose arguments fill the list: a GET (the list is
  // emptied even when it has none), or a POST or PUT whose head has ended.
  bool fillsList = false;
  std::vector<ArgumentRow> rows;
  // Pairs past the row cap, not kept.
  size_t dropped = 0;
};

// The arguments of a request of `length` bytes as sent: for a GET the
// name=value pairs after the first '?' of its first line (a blank and the
// protocol version that close the line are not part of the last value);
// for POST and PUT those of its body, within its Content-Length. Pairs end
// at '&' (and the body's at a line end); a pair without '=' is a name with
// an empty value. At most `maxRows` rows; each name and value decoded once
// ("%XX", '+') when `decode`. Linear in `length`. Where the first line and
// the body lie is codec::ParseWholeRequest's to say, the rule the receive
// thread collected the request by.
RequestArguments ParseRequestArguments(const uint8_t* data, size_t length, bool decode, size_t maxRows);

}  // namespace events
