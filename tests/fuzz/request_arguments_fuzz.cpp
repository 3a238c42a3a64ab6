// libFuzzer target: the dispatch's decoding and argument parsing, the pure
// functions ServeRequest calls. Each input is a stored request: its
// arguments are parsed with and without decoding and under row caps, and
// its data converted by every combination of the server modes. Built by
// tests/fuzz/run_target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/request_head.h"
#include "events/parse_arguments.h"

namespace {

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const events::RequestArguments raw = events::ParseRequestArguments(data, size, false, SIZE_MAX);
  CHECK(raw.dropped == 0);
  size_t total = 0;
  for (const events::ArgumentRow& row : raw.rows) {
    // Undecoded, every name and value is a piece of the request as sent,
    // and no separator is inside one.
    CHECK(input.find(row.name) != std::string::npos);
    CHECK(input.find(row.value) != std::string::npos);
    CHECK(row.name.find('&') == std::string::npos && row.value.find('&') == std::string::npos);
    CHECK(row.name.find('=') == std::string::npos);
    for (const std::string* text : {&row.name, &row.value})
      CHECK(text->find('\r') == std::string::npos && text->find('\n') == std::string::npos);
    total += row.name.size() + row.value.size() + 1;
  }
  CHECK(total <= size);

  const events::RequestArguments decoded = events::ParseRequestArguments(data, size, true, SIZE_MAX);
  CHECK(decoded.fillsList == raw.fillsList);
  CHECK(decoded.rows.size() == raw.rows.size());
  for (size_t i = 0; i < raw.rows.size(); ++i) {
    // Decoding is once, and never makes a text longer.
    CHECK(decoded.rows[i].name.size() <= raw.rows[i].name.size());
    CHECK(decoded.rows[i].value.size() <= raw.rows[i].value.size());
  }

  // The cap keeps the first rows and counts the rest.
  const size_t cap = size > 0 ? data[0] % 8 : 0;
  const events::RequestArguments capped = events::ParseRequestArguments(data, size, false, cap);
  CHECK(capped.rows.size() == std::min(cap, raw.rows.size()));
  CHECK(capped.rows.size() + capped.dropped == raw.rows.size());
  for (size_t i = 0; i < capped.rows.size(); ++i)
    CHECK(capped.rows[i].name == raw.rows[i].name && capped.rows[i].value == raw.rows[i].value);

  for (int bits = 0; bits < 16; ++bits) {
    codec::RequestModes modes;
    modes.dontConvert = bits & 1;
    modes.keepLinefeeds = bits & 2;
    modes.dontConvertFL = bits & 4;
    modes.keepLFFirstLine = bits & 8;
    modes.delimAlias = static_cast<char>(size > 1 ? data[1] : '&');
    std::string text = input;
    const int64_t length =
        codec::ConvertRequest(reinterpret_cast<uint8_t*>(text.data()), static_cast<int64_t>(text.size()), modes);
    CHECK(length >= 0 && static_cast<size_t>(length) <= size);
    // Nothing to convert: the request as it came.
    if (modes.dontConvert && modes.dontConvertFL && (modes.keepLinefeeds || modes.keepLFFirstLine))
      CHECK(text == input);
  }
  return 0;
}
