// A probe extension built from the value layer, the shared block and the
// trace log of the libraries, with commands that expose single operations
// of them to the tests through our host.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/resources.h"

namespace {

using namespace frame;

std::string Hex(const unsigned char* data, size_t length) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    text += digits;
  }
  return text;
}

void ParamInt() { SetParamLong(ParamRef(2), GetParamInt(ParamRef(1))); }

void ReturnCode() { SetReturnCode(GetParamInt(ParamRef(1))); }

void HostNameLength() {
  std::string text = GetParamString(ParamRef(1), 400);
  HostString wide = WidenText(text.c_str());
  HostChar name[hostapi::kNameUnits];
  ToHostName(wide.c_str(), name);
  SetParamLong(ParamRef(2), static_cast<int32_t>(static_cast<std::make_unsigned_t<HostChar>>(name[0])));
  int copied = 0;
  while (copied < 255 && name[copied + 1]) ++copied;
  SetParamLong(ParamRef(3), copied);
}

void Echo() { SetParamText(ParamRef(2), GetParamString(ParamRef(1), 255).c_str()); }

void DataBytes() {
  ParamData data;
  if (!GetParamData(ParamRef(1), &data)) return SetReturnCode(2);
  auto* bytes = static_cast<unsigned char*>(plat::LockBlock(data.block));
  SetParamText(ParamRef(2), Hex(bytes + 4, static_cast<size_t>(data.length)).c_str());
  plat::UnlockBlock(data.block);
  SetParamLong(ParamRef(3), data.isBinary);
  plat::FreeBlock(data.block);
  SetReturnCode(0);
}

void Columns() {
  ListColumns columns = ResolveListColumns(ParamRef(1));
  std::string names;
  for (int i = 0; i < columns.columnCount; ++i) {
    VariableRecord record;
    record.setReference(columns.columnRefs[i]);
    DescribeVariable(&record);
    if (i) names += ",";
    names += record.name();
  }
  SetParamLong(ParamRef(2), columns.columnCount);
  SetParamText(ParamRef(3), names.c_str());
  SetParamLong(ParamRef(4), columns.listRef != ParamRef(1));
}

void Trace() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  std::string text = GetParamString(ParamRef(1), 400);
  WriteTraceLine(state, text.c_str(), GetParamInt(ParamRef(2)), GetParamInt(ParamRef(3)) != 0);
}

void Log() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  switch (GetParamInt(ParamRef(1))) {
    case 0: CloseTraceLog(state); break;
    case 1: EnsureTraceLogOpen(state); break;
    default: RollOverTraceLog(state); break;
  }
}

// Writers on several threads while this thread rolls the log over and
// closes and reopens it: every line must land whole, in the log.
void TraceStorm() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  int threads = GetParamInt(ParamRef(1)), lines = GetParamInt(ParamRef(2));
  EnsureTraceLogOpen(state);
  std::atomic<int> running{threads};
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) WriteTraceLine(state, "STEP 2: storm line on connection number: ", t, false);
      --running;
    });
  for (int round = 0; running.load() > 0 && round < 100000; ++round) {
    if (round % 2) {
      RollOverTraceLog(state);
    } else {
      CloseTraceLog(state);
      EnsureTraceLogOpen(state);
    }
  }
  for (std::thread& writer : writers) writer.join();
  WriteTraceLine(state, "STEP 2: storm line on connection number: ", 9, false);
  CloseTraceLog(state);
}

void TextBlockRoundTrip() {
  plat::BlockHandle block = nullptr;
  if (!ReadParamBlock(ParamRef(1), false, &block)) return SetReturnCode(2);
  if (!TextBlockToBytes(&block)) return SetReturnCode(2);
  SetParamTextHandle(ParamRef(1), block);
  SetReturnCode(BlockLength(block));
  plat::FreeBlock(block);
}

void Widen() {
  std::string hex = GetParamString(ParamRef(1), 255), bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  SetParamText(ParamRef(2), bytes.c_str());
}

// The code points of string resource `id` as loaded by the library,
// comma-separated.
void StringCodes() {
  HostString text = LoadLibraryString(static_cast<uint32_t>(GetParamInt(ParamRef(1))));
  std::string codes;
  for (HostChar c : text) {
    if (!codes.empty()) codes += ",";
    codes += std::to_string(static_cast<uint32_t>(static_cast<std::make_unsigned_t<HostChar>>(c)));
  }
  SetParamText(ParamRef(2), codes.c_str());
}

// Connection arrays for the id tests: session `slot` gets `count` records
// (0 frees its array).
void Connections() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  Session& session = state->sessions[GetParamInt(ParamRef(1))];
  int32_t count = GetParamInt(ParamRef(2));
  delete[] session.connections.exchange(nullptr);
  session.connectionCount = 0;
  if (count <= 0) return;
  auto* array = new Connection[static_cast<size_t>(count)]();
  for (int32_t i = 0; i < count; ++i) {
    array[i].tag = 'B';
    array[i].session = &session;
    array[i].number = i + 1;
  }
  session.connections = array;
  session.connectionCount = count;
  AssignConnectionIds(state, &session);
}

// The id of session `slot`, or of its connection `number` (1-based).
void RecordId() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  Session& session = state->sessions[GetParamInt(ParamRef(1))];
  int32_t number = GetParamInt(ParamRef(2));
  uint32_t id = number == 0 ? SessionId(state, &session) : ConnectionId(state, &session.connections.load()[number - 1]);
  SetParamNumber(ParamRef(3), id);
}

// What an id names: "session <slot>", "connection <slot>.<number>" or "none".
void Resolve() {
  SharedState* state = AcquireSharedState();
  sharedState = state;
  ResolvedRecord record = ResolveRecordId(state, static_cast<uint32_t>(GetParamInt(ParamRef(1))));
  std::string text = "none";
  if (record.session)
    text = "session " + std::to_string(record.session - state->sessions);
  else if (record.connection)
    text = "connection " + std::to_string(record.connection->session - state->sessions) + "." +
           std::to_string(record.connection->number);
  SetParamText(ParamRef(2), text.c_str());
}

using Probe = void (*)();
constexpr Probe kProbes[] = {ParamInt, ReturnCode, HostNameLength, Echo, DataBytes, Columns, Trace, Log,
                             TextBlockRoundTrip, Widen, TraceStorm, StringCodes, Connections, RecordId,
                             Resolve};

constexpr plat::StringResource kStrings[] = {
    {50, u"Probe.ParamInt(value, resultFld):1"},
    {51, u"Probe.ReturnCode(code):1"},
    {52, u"Probe.HostNameLength(text, lengthFld, copiedFld):1"},
    {53, u"Probe.Echo(text, outFld):1"},
    {54, u"Probe.DataBytes(dataFld, hexFld, binaryFld):1"},
    {55, u"Probe.Columns(list, countFld, namesFld, replacedFld):1"},
    {56, u"Probe.Trace(text, number, blankLine):1"},
    {57, u"Probe.Log(action):1"},
    {58, u"Probe.TextBlock(textFld):1"},
    {59, u"Probe.Widen(hexBytes, outFld):1"},
    {60, u"Probe.TraceStorm(threads, lines):1"},
    {61, u"Probe.StringCodes(id, codesFld):1"},
    {62, u"Probe.Connections(slot, count):1"},
    {63, u"Probe.RecordId(slot, number, idFld):1"},
    {64, u"Probe.Resolve(id, whatFld):1"},
    // UTF-16 cases of the string loader: a valid pair, a pair broken by its
    // second unit, a low surrogate first, and a surrogate at the end.
    {200, u"A\xD83D\xDE00" u"B"},
    {201, u"A\xD83D" u"xB"},
    {202, u"A\xDE00\xD83D" u"B"},
    {203, u"AB\xD83D"},
};
#ifdef SOCKWELL_UNICODE
constexpr char kKind[16] = {'U', 'C', 'M', 'D', '2'};
#else
constexpr char kKind[16] = {'7', 'C', 'M', 'D', '2'};
#endif
constexpr plat::DataResource kData[] = {{"Q7INF", kKind, sizeof kKind}};

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

HOST_ENTRY void AboutSockwell(intptr_t message, intptr_t, intptr_t window, intptr_t, intptr_t,
                              hostapi::HostCallback callback) {
  frame::hostWindow = window;
  frame::SetHostCallback(callback);
  if (message == hostapi::kMessageUnload) {
    if (frame::SharedState* state = frame::sharedState.exchange(nullptr)) {
      for (int i = 0; i < frame::kSessionCount; ++i) delete[] state->sessions[i].connections.load();
      frame::NamedPointerRemove(frame::kSharedKey);
      frame::FreeSharedState(state);
    }
    return;
  }
  if (message != hostapi::kMessageCall) return;
  int number = frame::GetCommandNumber();
  if (number >= 1 && number <= static_cast<int>(std::size(kProbes))) kProbes[number - 1]();
}
