// A probe extension built from the value layer, the shared block and the
// trace log of the libraries, with commands that expose single operations
// of them to the tests through our host.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "frame/host_protocol.h"
#include "frame/host_values.h"
#include "frame/library_kind.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/messages.h"
#include "platform/modules.h"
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

void ReturnValue() { SetParamInt(kReturnValueRef, GetParamInt(ParamRef(1))); }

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
  if (frame::ReturnCode code = GetParamData(ParamRef(1), &data)) return SetReturnCode(code);
  {
    BlockLock lock(data.block);
    SetParamText(ParamRef(2), Hex(lock.data(), data.length).c_str());
  }
  SetParamLong(ParamRef(3), data.isBinary);
  SetReturnCode(kDone);
}

void Columns() {
  ListColumns columns = ResolveListColumns(ParamRef(1));
  std::string names;
  for (int i = 0; i < columns.columnCount; ++i) {
    if (i) names += ",";
    if (std::optional<VariableInfo> info = DescribeVariable(columns.columnRefs[i])) names += info->name;
  }
  SetParamLong(ParamRef(2), columns.columnCount);
  SetParamText(ParamRef(3), names.c_str());
  SetParamLong(ParamRef(4), columns.listRef != ParamRef(1));
}

void Trace() {
  SharedState* state = AcquireSharedState();
  std::string text = GetParamString(ParamRef(1), 400);
  WriteTraceLine(state, text.c_str(), GetParamInt(ParamRef(2)), GetParamInt(ParamRef(3)) != 0);
}

void Log() {
  SharedState* state = AcquireSharedState();
  switch (GetParamInt(ParamRef(1))) {
    case 0:
      CloseTraceLog(state);
      break;
    case 1:
      EnsureTraceLogOpen(state);
      break;
    default:
      RollOverTraceLog(state);
      break;
  }
}

// Writers on several threads while this thread rolls the log over and
// closes and reopens it: every line must land whole, in the log.
void TraceStorm() {
  SharedState* state = AcquireSharedState();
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

// The text of a field turned into bytes and written back; the return value
// is the byte count.
void TextBlockRoundTrip() {
  ParamData data;
  if (frame::ReturnCode code = ReadParamBytes(ParamRef(1), ValueKind::Text, &data)) return SetReturnCode(code);
  if (frame::ReturnCode code = SetParamTextHandle(ParamRef(1), data.block)) return SetReturnCode(code);
  SetParamInt(kReturnValueRef, static_cast<int32_t>(data.length));
}

void Widen() {
  std::string hex = GetParamString(ParamRef(1), 255), bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  SetParamText(ParamRef(2), bytes.c_str());
}

// The code points of string resource `id` as loaded by the library,
// comma-separated.
void StringCodes() {
  static plat::ModuleHandle module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&StringCodes));
  char16_t units[1024];
  int32_t count = plat::LoadStringResource(module, static_cast<uint32_t>(GetParamInt(ParamRef(1))), units, 1024);
  HostString text = Utf16ToHostText(units, count > 0 ? static_cast<size_t>(count) : 0);
  std::string codes;
  for (HostChar c : text) {
    if (!codes.empty()) codes += ",";
    codes += std::to_string(static_cast<uint32_t>(static_cast<std::make_unsigned_t<HostChar>>(c)));
  }
  SetParamText(ParamRef(2), codes.c_str());
}

// Connection arrays for the id tests: session `slot` gets `count` records,
// each holding a connection (0 frees its array).
void Connections() {
  SharedState* state = AcquireSharedState();
  Session& session = state->sessions[GetParamInt(ParamRef(1))];
  int32_t count = GetParamInt(ParamRef(2));
  delete[] session.connections.exchange(nullptr);
  session.connectionCount = 0;
  session.connectionRecords = 0;
  if (count <= 0) return;
  auto* array = new Connection[static_cast<size_t>(count)]();
  for (int32_t i = 0; i < count; ++i) {
    array[i].tag = 'B';
    array[i].session = &session;
    array[i].number = i + 1;
    array[i].sharedState = state;
  }
  session.connections = array;
  session.connectionCount = count;
  session.connectionRecords = count;
  for (int32_t i = 0; i < count; ++i) {
    (void)NewConnectionId(array[i]);
    array[i].state = Active;
  }
}

// Record `number` (1-based) of session `slot`: its connection ends (Closed)
// with parameter 3 0, or a new one is taken into it with 1.
void RecordConnection() {
  SharedState* state = AcquireSharedState();
  Session& session = state->sessions[GetParamInt(ParamRef(1))];
  Connection& record = session.connections.load()[GetParamInt(ParamRef(2)) - 1];
  if (GetParamInt(ParamRef(3)) == 0) {
    record.state = Closed;
  } else {
    (void)NewConnectionId(record);
    record.state = Active;
  }
}

// The id of session `slot`, or of its connection `number` (1-based).
void RecordId() {
  SharedState* state = AcquireSharedState();
  Session& session = state->sessions[GetParamInt(ParamRef(1))];
  int32_t number = GetParamInt(ParamRef(2));
  uint32_t id = number == 0 ? SessionId(state, &session) : ConnectionId(state, &session.connections.load()[number - 1]);
  SetParamNumber(ParamRef(3), id);
}

// What an id names: "session <slot>", "connection <slot>.<number>" or "none".
void Resolve() {
  SharedState* state = AcquireSharedState();
  ResolvedRecord record = ResolveRecordId(state, static_cast<uint32_t>(GetParamInt(ParamRef(1))));
  std::string text = "none";
  if (record.session)
    text = "session " + std::to_string(record.session - state->sessions);
  else if (record.connection)
    text = "connection " + std::to_string(record.connection->session - state->sessions) + "." +
           std::to_string(record.connection->number);
  SetParamText(ParamRef(2), text.c_str());
}

// List operations on list parameter 1 whose first column is named by the
// text of parameter 2: three rows written and read back. Parameter 3
// receives the text of row 2, parameter 4 the row counts before and after
// cutting the list to 2 rows ("3,2").
void ListOps() {
  const int16_t list = ParamRef(1);
  const int16_t column = FindFieldByName(GetParamString(ParamRef(2), 254).c_str());
  ClearList(list);
  for (int32_t row = 1; row <= 3; ++row) {
    AppendListRow(list, row);
    SetCellText(list, row, column, ("row " + std::to_string(row) + " \xE9").c_str());
  }
  char cell[32];
  GetCellText(list, 2, column, 31, cell);
  SetParamText(ParamRef(3), cell);
  const int32_t before = GetListRowCount(list);
  SetListRowCount(list, 2);
  SetParamText(ParamRef(4), (std::to_string(before) + "," + std::to_string(GetListRowCount(list))).c_str());
}

// Runs the procedure named by parameter 1, as a command (0) or as a
// request handler (1) by parameter 2.
void CallProc() {
  const HostString name = WidenText(GetParamString(ParamRef(1), 254).c_str());
  if (GetParamInt(ParamRef(2)))
    CallHandlerProcedure(name.c_str());
  else
    CallProcedure(name.c_str());
}

// Writes 42 into the field whose name parameter 1 holds; the return value is
// its reference (0 for none).
void FieldRef() {
  const int16_t field = GetParamFieldRef(ParamRef(1));
  if (field) SetParamLong(field, 42);
  SetParamInt(kReturnValueRef, field);
}

// The raw bytes of binary parameter 1 as hex into parameter 2, read by
// length and copy.
void RawBytes() {
  const int32_t length = GetParamBinaryLength(ParamRef(1));
  std::vector<unsigned char> bytes(static_cast<size_t>(length > 0 ? length : 0));
  GetFieldData(ParamRef(1), 0, length, bytes.data());
  SetParamText(ParamRef(2), Hex(bytes.data(), bytes.size()).c_str());
}

// A 12-byte block whose length word claims 1000: parameter 1 receives the
// count of bytes and of 4-byte characters the block is taken to hold.
void LyingBlock() {
  OwnedBlock block;
  if (!block.Allocate(12)) return SetReturnCode(kNoMemory);
  block.setLength(1000);
  SetParamText(ParamRef(1), (std::to_string(block.count(1)) + "," + std::to_string(block.count(4))).c_str());
}

// Send threads and receive threads as the posts see them, raced against the
// event handler's passes and clean-ups run here on a window of the probe's
// own: each of `threads` threads, `rounds` times, hands over a send block
// and makes its slot waiting, posts for both, and waits until a pass has
// served the slot. Parameter 3 receives the rounds whose wake-up never came
// (given up after a bound), parameter 4 the most messages ever queued at
// once, parameter 5 what is left afterwards: hand-overs in the queue, a
// pending "DATA IS WAITING", and blocks not freed ("queued,pending,blocks").
void PostRace() {
  SharedState* state = AcquireSharedState();
  const int threads = GetParamInt(ParamRef(1)), rounds = GetParamInt(ParamRef(2));
  const plat::WindowHandle window = plat::CreateMessageWindow();
  const intptr_t hostWindowBefore = frame::hostWindow.exchange(window);
  const int64_t blocksBefore = plat::LiveBlockCount();
  std::vector<std::atomic<int>> waiting(static_cast<size_t>(threads)), served(static_cast<size_t>(threads));
  std::atomic<int> running{threads}, lost{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      for (int round = 1; round <= rounds; ++round) {
        auto* sent = static_cast<SentBuffers*>(plat::AllocFixed(sizeof(SentBuffers)));
        sent->sendBlock = plat::AllocBlock(8);
        HandOverSentBuffers(state, sent);
        waiting[static_cast<size_t>(t)].store(round);
        PostDataWaiting(state);
        // Bounded: a lost wake-up is counted, not waited for forever.
        int spins = 0;
        while (served[static_cast<size_t>(t)].load() < round && spins < 5000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(spins < 100 ? 0 : 1));
          ++spins;
        }
        if (served[static_cast<size_t>(t)].load() < round) ++lost;
      }
      --running;
    });
  size_t mostQueued = 0;
  auto take = [&](uint32_t waitMs) {
    mostQueued = std::max(mostQueued, plat::PendingWindowMessages(window));
    plat::WindowMessage message{};
    if (!plat::TakeWindowMessage(window, &message, waitMs)) return false;
    if (message.message == state->msgDataIsWaiting) {
      BeginDispatchPass(state);
      for (int t = 0; t < threads; ++t) {
        served[static_cast<size_t>(t)].store(waiting[static_cast<size_t>(t)].load());
        // A handler procedure's time: the records served first post again
        // while the pass is still running.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    } else if (message.message == state->msgMemoryCleanup) {
      auto* first = reinterpret_cast<SentBuffers*>(message.secondParam);
      if (TakeSentBuffers(state, first)) FreeSentBuffers(first);
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (running.load() > 0 && std::chrono::steady_clock::now() < deadline) (void)take(1);
  for (std::thread& poster : posters) poster.join();
  while (take(0)) {
  }
  int queued = 0;
  {
    plat::ScopedLock guard(state->sentLock);
    for (SentBuffers* sent = state->pendingSent; sent; sent = sent->next) ++queued;
  }
  frame::hostWindow.store(hostWindowBefore);
  plat::DestroyMessageWindow(window);
  SetParamLong(ParamRef(3), lost.load());
  SetParamLong(ParamRef(4), static_cast<int32_t>(mostQueued));
  SetParamText(ParamRef(5), (std::to_string(queued) + "," + std::to_string(state->dataWaitingPending.load()) + "," +
                             std::to_string(plat::LiveBlockCount() - blocksBefore))
                                .c_str());
}

using Probe = void (*)();
constexpr Probe kProbes[] = {
    ParamInt,           ReturnValue, HostNameLength, Echo,        DataBytes,        Columns,  Trace,   Log,
    TextBlockRoundTrip, Widen,       TraceStorm,     StringCodes, Connections,      RecordId, Resolve, ListOps,
    CallProc,           FieldRef,    RawBytes,       LyingBlock,  RecordConnection, PostRace};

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
    {65, u"Probe.ListOps(list, columnName, cellFld, countsFld):1"},
    {66, u"Probe.CallProc(name, asHandler):1"},
    {67, u"Probe.FieldRef(name):1"},
    {68, u"Probe.RawBytes(binary, hexFld):1"},
    {69, u"Probe.LyingBlock(countsFld):1"},
    {70, u"Probe.RecordConnection(slot, number, open):1"},
    {71, u"Probe.PostRace(threads, rounds, lostFld, mostQueuedFld, leftFld):1"},
    // UTF-16 cases of the string loader: a valid pair, a pair broken by its
    // second unit, a low surrogate first, and a surrogate at the end.
    {200,
     u"A\xD83D\xDE00"
     u"B"},
    {201,
     u"A\xD83D"
     u"xB"},
    {202,
     u"A\xDE00\xD83D"
     u"B"},
    {203, u"AB\xD83D"},
};
constexpr frame::LibraryKind kKind = frame::MakeLibraryKind("CMD2");
constexpr plat::DataResource kData[] = {{"Q7INF", kKind.bytes, sizeof kKind.bytes}};

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

HOST_ENTRY void AboutSockwell(intptr_t message, intptr_t, intptr_t window, intptr_t, intptr_t,
                              hostapi::HostCallback callback) {
  frame::hostWindow = window;
  frame::SetHostCallback(callback);
  if (message == hostapi::kMessageUnload) {
    if (frame::SharedState* state = frame::sharedState.load()) {
      for (int i = 0; i < frame::kSessionCount; ++i) delete[] state->sessions[i].connections.load();
      frame::LeaveSharedState(state, frame::kSharedKey);
    }
    return;
  }
  if (message != hostapi::kMessageCall) return;
  int number = frame::GetCommandNumber();
  if (number >= 1 && number <= static_cast<int>(std::size(kProbes))) kProbes[number - 1]();
}
