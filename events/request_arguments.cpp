// The decoding of a request's data and the parsing of its arguments into
// the session's parsed-arguments list. Main thread only.
#include "events/request_arguments.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/blocks.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"

namespace events {

using frame::Session;

namespace {

bool IsHex(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
uint8_t HexValue(uint8_t b) { return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10; }

// "%XX" to its byte, '+' to a space, LF dropped unless kept; the new length.
size_t DecodeBytes(uint8_t* bytes, size_t length, bool keepLinefeeds) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (b == '\n' && !keepLinefeeds) continue;
    if (b == '%' && i + 2 < length && IsHex(bytes[i + 1]) && IsHex(bytes[i + 2])) {
      bytes[out++] = static_cast<uint8_t>(HexValue(bytes[i + 1]) << 4 | HexValue(bytes[i + 2]));
      i += 2;
    } else {
      bytes[out++] = b == '+' ? ' ' : b;
    }
  }
  return out;
}

// The block's length word, within the block.
size_t LengthOf(const frame::BlockLock& lock, plat::BlockHandle block) {
  int32_t length = 0;
  std::memcpy(&length, lock.base(), sizeof length);
  const size_t room = plat::BlockSize(block) - frame::kLengthWord;
  return length < 0 ? 0 : std::min(static_cast<size_t>(length), room);
}

void StoreArgument(const Session& session, int32_t row, std::string name, std::string value) {
  if (session.decodeArgs) {
    DecodeText(name);
    DecodeText(value);
  }
  frame::AppendListRow(session.argsListRef, row);
  frame::SetCellText(session.argsListRef, row, session.argsNameColumnRef, name.c_str());
  frame::SetCellText(session.argsListRef, row, session.argsValueColumnRef, value.c_str());
}

// Reads name=value pairs from `start`; `httpRule` cuts " HTTP/..." off a
// value that ends at the request line's CR.
void ParsePairs(const uint8_t* data, size_t length, size_t start, const Session& session, bool httpRule) {
  size_t i = start;
  for (int32_t row = 1;; ++row) {
    const size_t nameStart = i;
    while (i < length && data[i] != '=' && data[i] != '\r') ++i;
    if (i >= length || data[i] != '=') return;
    const std::string name(reinterpret_cast<const char*>(data + nameStart), i - nameStart);
    const size_t valueStart = ++i;
    while (i < length && data[i] != '&' && data[i] != '\r') ++i;
    size_t valueEnd = i;
    const bool atCr = i < length && data[i] == '\r';
    if (atCr && httpRule) {
      // The look-back stays inside the value.
      for (size_t h = valueEnd; h > valueStart; --h) {
        if (data[h - 1] != 'H') continue;
        if (h - 1 + 4 <= length && std::memcmp(data + h - 1, "HTTP", 4) == 0 && h - 1 > valueStart)
          valueEnd = h - 2;
        break;
      }
    }
    StoreArgument(session, row,
                  name, std::string(reinterpret_cast<const char*>(data + valueStart), valueEnd - valueStart));
    if (atCr || i >= length) return;
    ++i;  // the '&'
  }
}

}  // namespace

bool HasArgsList(const Session& session) {
  return session.argsListRef != 0 && session.argsNameColumnRef != 0 && session.argsValueColumnRef != 0;
}

void DecodeText(std::string& text) {
  text.resize(DecodeBytes(reinterpret_cast<uint8_t*>(text.data()), text.size(), true));
}

void DecodeBlock(plat::BlockHandle block, bool keepLinefeeds) {
  if (!block) return;
  frame::BlockLock lock(block);
  const size_t room = plat::BlockSize(block) - frame::kLengthWord;
  const size_t count = LengthOf(lock, block);
  const auto decoded = static_cast<int32_t>(DecodeBytes(lock.data(), count, keepLinefeeds));
  std::memcpy(lock.base(), &decoded, sizeof decoded);
  if (static_cast<size_t>(decoded) < room) lock.data()[decoded] = 0;
}

void ParseQueryArguments(const uint8_t* data, size_t length, const Session& session) {
  if (!HasArgsList(session)) return;
  size_t start = 0;
  for (size_t i = 0; i < length && data[i] != '\r'; ++i)
    if (data[i] == '?') {
      start = i + 1;
      break;
    }
  frame::ClearList(session.argsListRef);
  ParsePairs(data, length, start, session, true);
}

void ParseBodyArguments(const uint8_t* data, size_t length, const Session& session) {
  if (!HasArgsList(session)) return;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\r') continue;
    size_t body = 0;
    if (i + 1 < length && data[i + 1] == '\r')
      body = i + 2;
    else if (i + 3 < length && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
      body = i + 4;
    else
      continue;
    frame::ClearList(session.argsListRef);
    ParsePairs(data, length, body, session, false);
    return;
  }
}

}  // namespace events
