// libFuzzer target: the request collector. Each input is a request (behind
// two bytes that choose the caps); it is collected whole, byte by byte, in
// strides and with one cut, and every way must give the same verdict, the
// same flags and the same request, and the same data once converted by
// each combination of the server modes. Built by tests/fuzz/run_target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "transfer/request_parse.h"

namespace {

using transfer::AppendResult;

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

struct Outcome {
  AppendResult result = AppendResult::Stored;
  bool complete = false;
  int32_t isGet = 0, isPostOrPut = 0, headerEnded = 0, contentLength = 0;
  std::string request;  // the stored bytes up to the request's end (all, while incomplete)
  bool operator==(const Outcome&) const = default;
};

// Feeds `bytes` in the pieces `cuts` gives (piece ends), as the receive
// thread does: it stops at a refusal or once the request is complete.
template <typename NextCut>
Outcome Collect(const uint8_t* bytes, size_t size, const transfer::RequestLimits& limits, NextCut nextCut) {
  auto record = std::make_unique<frame::Connection>();
  record->receive.buffer = plat::AllocBlock(transfer::kFirstBufferSize);
  record->receive.capacity = transfer::kFirstBufferSize;
  transfer::RequestProgress progress;
  Outcome o;
  size_t at = 0;
  while (at < size && o.result == AppendResult::Stored && !o.complete) {
    const size_t next = std::clamp<size_t>(nextCut(at), at + 1, size);
    o.result = transfer::AppendRequestData(*record, progress, bytes + at, static_cast<int32_t>(next - at), limits);
    if (o.result == AppendResult::Stored) o.complete = transfer::IsRequestComplete(*record, progress);
    at = next;
  }
  CHECK(record->receive.length <= limits.request);
  if (o.result == AppendResult::Stored) {
    o.isGet = record->receive.isGet.load();
    o.isPostOrPut = record->receive.isPostOrPut.load();
    o.headerEnded = record->receive.headerEnded.load();
    o.contentLength = record->receive.contentLength;
    const int64_t end = o.complete ? progress.head.end : record->receive.length;
    CHECK(end >= 0 && end <= record->receive.length);
    if (o.complete && o.isPostOrPut) CHECK(end == progress.head.bodyStart + o.contentLength);
    const auto* base = static_cast<const char*>(plat::LockBlock(record->receive.buffer));
    o.request.assign(base + 4, static_cast<size_t>(end));
    plat::UnlockBlock(record->receive.buffer);
    CHECK(o.request == std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end)));
  }
  plat::FreeBlock(record->receive.buffer);
  return o;
}

std::string Converted(std::string data, const transfer::RequestModes& modes) {
  const auto before = static_cast<int64_t>(data.size());
  const int64_t after = codec::ConvertRequest(reinterpret_cast<uint8_t*>(data.data()), before, modes);
  CHECK(after >= 0 && after <= before);
  data.resize(static_cast<size_t>(after));
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small caps from the first two bytes (0 for the defaults), so that the
  // refusals are reached as often as the requests.
  transfer::RequestLimits limits;
  if (data[0] != 0) limits.head = 8 + data[0] * 2;
  if (data[1] != 0) limits.request = 16 + data[1] * 8;
  const uint8_t* bytes = data + 2;
  size = std::min<size_t>(size - 2, 1 << 16);
  if (size == 0) return 0;

  const Outcome whole = Collect(bytes, size, limits, [&](size_t) { return size; });
  const Outcome bytewise = Collect(bytes, size, limits, [](size_t at) { return at + 1; });
  CHECK(bytewise == whole);
  for (size_t stride : {2u, 3u, 7u, 64u}) {
    const Outcome strided = Collect(bytes, size, limits, [&](size_t at) { return at + stride; });
    CHECK(strided == whole);
  }
  const size_t cut = 1 + (size > 1 ? (data[0] ^ data[1] * 31u) % (size - 1) : 0);
  const Outcome once = Collect(bytes, size, limits, [&](size_t at) { return at < cut ? cut : size; });
  CHECK(once == whole);

  if (whole.result != AppendResult::Stored) return 0;
  for (int bits = 0; bits < 16; ++bits) {
    transfer::RequestModes modes;
    modes.dontConvert = bits & 1;
    modes.keepLinefeeds = bits & 2;
    modes.dontConvertFL = bits & 4;
    modes.keepLFFirstLine = bits & 8;
    modes.delimAlias = '|';
    const std::string converted = Converted(whole.request, modes);
    // Nothing to convert: the request as it came.
    if (modes.dontConvert && modes.dontConvertFL && (modes.keepLinefeeds || modes.keepLFFirstLine))
      CHECK(converted == whole.request);
    // The conversion of a longer prefix begins with that of a shorter one
    // only where no escape or CR LF straddles the cut, so only whole
    // requests are compared, across the ways they came (above).
  }
  return 0;
}
