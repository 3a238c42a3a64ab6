// A served request's data and arguments, for the dispatch. Main thread only.
//
// The receive thread stores a request as it came. The dispatch first takes
// the arguments from those bytes (split on the separators as sent, then
// each name and value decoded once when the session asks for it), then
// converts the data once by the server modes, in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/parse_arguments.h"

namespace frame {
struct Connection;
struct Session;
struct SharedState;
}  // namespace frame

namespace events {

// Rows a request's arguments may fill; the rest are dropped with a trace
// line. From the setting MaxArgumentRows under "SOFTWARE\Sockwell", read on
// the first request served (default 1000, as PHP's max_input_vars: more
// fields than any form a person fills in, while a request of a million
// pairs costs the host's thread no more than a thousand).
size_t ArgumentRowLimit();

// The session names a parsed-arguments list with both its columns.
bool HasArgsList(const frame::Session& session);

// The record's request as it came: its arguments when the session has a
// parsed-arguments list (none else).
RequestArguments TakeArguments(const frame::Connection& record, const frame::Session& session);

// The record's request converted in place by the session's server modes;
// receive.length and the block's length word give the new length.
void ConvertRequestData(frame::Connection& record, const frame::Session& session);

// Empties the session's list and fills it with the rows (for a request that
// fills it); a trace line tells the pairs dropped past the cap.
void StoreArguments(frame::SharedState* state, const frame::Session& session, const RequestArguments& arguments);

}  // namespace events
