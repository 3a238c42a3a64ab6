// The decoding of a request's data and the parsing of its arguments into
// the session's parsed-arguments list, for the dispatch. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/blocks.h"

namespace frame {
struct Session;
}

namespace events {

// In place: "%XX" to its byte, '+' to a space, and (in a block, unless
// kept) every LF dropped; the block's length word gets the new length.
void DecodeBlock(plat::BlockHandle block, bool keepLinefeeds);
void DecodeText(std::string& text);
// The session names a parsed-arguments list with both its columns.
bool HasArgsList(const frame::Session& session);
// The name=value pairs of a request line after its '?', or of a body after
// the empty line, into the session's parsed-arguments list.
void ParseQueryArguments(const uint8_t* data, size_t length, const frame::Session& session);
void ParseBodyArguments(const uint8_t* data, size_t length, const frame::Session& session);

}  // namespace events
