#include "events/request_arguments.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/request_head.h"
#include "frame/blocks.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/settings.h"

namespace events {

using frame::Connection;
using frame::Session;

namespace {

constexpr size_t kDefaultArgumentRows = 1000;

}  // namespace

size_t ArgumentRowLimit() {
  static const size_t limit = [] {
    std::string value;
    if (!plat::ReadSetting("SOFTWARE\\Sockwell", "MaxArgumentRows", &value)) return kDefaultArgumentRows;
    char* end = nullptr;
    const long long rows = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() || rows < 0 || rows > INT32_MAX) return kDefaultArgumentRows;
    return static_cast<size_t>(rows);
  }();
  return limit;
}

bool HasArgsList(const Session& session) {
  return session.argsListRef != 0 && session.argsNameColumnRef != 0 && session.argsValueColumnRef != 0;
}

RequestArguments TakeArguments(const Connection& record, const Session& session) {
  if (!HasArgsList(session) || !record.receive.buffer) return {};
  frame::BlockLock lock(record.receive.buffer);
  return ParseRequestArguments(lock.data(), static_cast<size_t>(std::max(record.receive.length, 0)),
                               session.decodeArgs != 0, ArgumentRowLimit());
}

void ConvertRequestData(Connection& record, const Session& session) {
  if (!record.receive.buffer) return;
  codec::RequestModes modes;
  modes.dontConvert = session.dontConvert.load() != 0;
  modes.keepLinefeeds = session.keepLinefeeds.load() != 0;
  modes.dontConvertFL = session.dontConvertFL.load() != 0;
  modes.keepLFFirstLine = session.keepLFFirstLine.load() != 0;
  modes.delimAlias = session.delimAlias;
  frame::BlockLock lock(record.receive.buffer);
  const auto length =
      static_cast<int32_t>(codec::ConvertRequest(lock.data(), std::max(record.receive.length, 0), modes));
  // The receive thread keeps a byte free behind the request.
  lock.data()[length] = 0;
  std::memcpy(lock.base(), &length, sizeof length);
  record.receive.length = length;
}

void StoreArguments(frame::SharedState* state, const Session& session, const RequestArguments& arguments) {
  if (!arguments.fillsList || !HasArgsList(session)) return;
  frame::ClearList(session.argsListRef);
  int32_t row = 0;
  for (const ArgumentRow& argument : arguments.rows) {
    ++row;
    frame::AppendListRow(session.argsListRef, row);
    frame::SetCellText(session.argsListRef, row, session.argsNameColumnRef, argument.name.c_str());
    frame::SetCellText(session.argsListRef, row, session.argsValueColumnRef, argument.value.c_str());
  }
  if (arguments.dropped > 0 && state && state->loggingOn.load())
    frame::WriteTraceLine(state, "Arguments beyond the row limit dropped: ",
                          static_cast<int32_t>(std::min<size_t>(arguments.dropped, INT32_MAX)), false);
}

}  // namespace events
