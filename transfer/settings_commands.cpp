// The per-session settings that the data-transfer threads and the event
// handler read later. None of them touches a connection.
#include <cstring>

#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "transfer/commands.h"
#include "transfer/error_report.h"

namespace transfer {

namespace {

using namespace frame;

constexpr int kPatternMax = 63;
constexpr int kProcedureMax = 63;
constexpr int kFormatCellMax = 254;
constexpr int kDefinitionArea = 1028;
constexpr int kDefinitionMax = 1024;
constexpr int32_t kMaxSendTime = 120;
constexpr int32_t kDefaultSendTime = 30;
constexpr int32_t kMinChunk = 256;
constexpr int32_t kMaxChunk = 8192;

// The session parameter 1 names: null for 0, no record or a connection.
Session* SessionParam() {
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return nullptr;
  return ResolveRecordId(sharedState.load(), static_cast<uint32_t>(id)).session;
}

bool FlagParam(int n) { return GetParamInt(ParamRef(n)) != 0; }

}  // namespace

ReturnCode SetServerModesCommand() {
  const int count = GetParamCount();
  if (count < 3) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  session->autoRead = FlagParam(2) ? 1 : 0;
  session->autoClose = FlagParam(3) ? 1 : 0;
  session->dontConvert = count >= 4 && FlagParam(4) ? 1 : 0;
  session->keepLinefeeds = count >= 5 && FlagParam(5) ? 1 : 0;
  session->dontConvertFL = count >= 6 && FlagParam(6) ? 1 : 0;
  session->keepLFFirstLine = count >= 7 && FlagParam(7) ? 1 : 0;
  return kDone;
}

ReturnCode SetServerHandlersCommand() {
  const int count = GetParamCount();
  if (count < 6) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  const int16_t patternRef = GetParamFieldRef(ParamRef(3));
  const int16_t callRef = GetParamFieldRef(ParamRef(4));
  const int16_t connIdRef = GetParamFieldRef(ParamRef(5));
  const int16_t dataInRef = GetParamFieldRef(ParamRef(6));
  if (!patternRef || !callRef || !connIdRef || !dataInRef) return kBadParameter;
  session->dataIsBinary = FieldHasType(dataInRef, hostapi::kFieldTypeBinary) ? 1 : 0;
  if (count >= 7) {
    // Read with room for two characters, so that a one-character alias is
    // told from a longer text (which falls back to '&').
    char alias[3];
    GetParamText(ParamRef(7), 2, alias);
    session->delimAlias = std::strlen(alias) == 1 ? alias[0] : '&';
  }
  const int32_t rows = GetListRowCount(ParamRef(2));
  if (rows <= 0 || rows > kHandlerCount) return kBadParameter;
  session->handlerCount = static_cast<int16_t>(rows);
  for (int32_t row = 1; row <= kHandlerCount; ++row) {
    ServerHandler& handler = session->serverHandlers[row - 1];
    handler = ServerHandler{};
    if (row > rows) continue;
    handler.patternRef = patternRef;
    handler.callRef = callRef;
    handler.connIdRef = connIdRef;
    handler.dataInRef = dataInRef;
    GetCellText(ParamRef(2), row, patternRef, kPatternMax, handler.pattern);
    char name[kProcedureMax + 1];
    GetCellText(ParamRef(2), row, callRef, kProcedureMax, name);
    WidenBytes(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1, handler.procedureName);
  }
  return kDone;
}

ReturnCode SetListFormatCommand() {
  if (GetParamCount() < 5) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  if (session->isNetService.load()) return kWrongSessionKind;
  const int16_t dataListRef = GetParamFieldRef(ParamRef(2));
  const int16_t nameColumn = GetParamFieldRef(ParamRef(4));
  const int16_t delimiterColumn = GetParamFieldRef(ParamRef(5));
  if (!dataListRef || !nameColumn || !delimiterColumn) return kBadParameter;
  session->listFormat.dataListRef = dataListRef;
  const int32_t rows = GetListRowCount(ParamRef(3));
  if (rows <= 0 || rows > kListFormatColumns) return kBadParameter;
  session->listFormat.columnCount = static_cast<int16_t>(rows);
  for (int32_t row = 1; row <= kListFormatColumns; ++row) {
    ListFormatColumn& column = session->listFormat.columns[row - 1];
    column = ListFormatColumn{};
    if (row > rows) continue;
    char cell[kFormatCellMax + 1];
    GetCellText(ParamRef(3), row, nameColumn, kFormatCellMax, cell);
    column.columnRef = cell[0] ? FindFieldByName(cell) : 0;
    GetCellText(ParamRef(3), row, delimiterColumn, kFormatCellMax, cell);
    if (cell[0] >= '0' && cell[0] <= '9') {
      // A width, which nothing reads; the column ends in a zero byte.
      int32_t width = 0;
      for (const char* digit = cell; *digit >= '0' && *digit <= '9' && width < 100000; ++digit)
        width = width * 10 + (*digit - '0');
      column.width = static_cast<int16_t>(width);
      column.delimiter = 0;
    } else {
      column.delimiter = static_cast<uint8_t>(cell[0]);
    }
  }
  return kDone;
}

ReturnCode SetParsedArgsListCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  if (session->isNetService.load()) return kWrongSessionKind;
  session->argsListRef = session->argsNameColumnRef = session->argsValueColumnRef = 0;
  session->decodeArgs = count >= 3 && FlagParam(3) ? 1 : 0;
  const int16_t listRef = GetParamFieldRef(ParamRef(2));
  if (!listRef) return kBadParameter;
  session->argsListRef = listRef;
  OwnedBlock area;
  if (!area.Allocate(kDefinitionArea)) return kNoMemory;
  BlockLock lock(area);
  char* definition = reinterpret_cast<char*>(lock.base());
  GetListDefinition(listRef, kDefinitionMax, definition);
  // The first two names of the comma-separated definition.
  char* names[2] = {};
  int found = 0;
  for (char* name = definition; found < 2;) {
    char* comma = std::strchr(name, ',');
    if (comma) *comma = 0;
    if (!comma && found == 0 && !*name) break;
    names[found++] = name;
    if (!comma) break;
    name = comma + 1;
  }
  if (found < 2) return kBadParameter;
  session->argsNameColumnRef = names[0][0] ? FindFieldByName(names[0]) : 0;
  session->argsValueColumnRef = names[1][0] ? FindFieldByName(names[1]) : 0;
  return session->argsNameColumnRef && session->argsValueColumnRef ? kDone : kBadParameter;
}

ReturnCode SetSendTimeCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  int32_t ticks = GetParamInt(ParamRef(2));
  if (ticks == 0) ticks = kDefaultSendTime;
  if (ticks > kMaxSendTime) ticks = kMaxSendTime;
  if (ticks < 0) ticks = 0;
  session->sendTime = ticks;
  return kDone;
}

ReturnCode SetChunkSizeCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  Session* session = SessionParam();
  if (!session) return kNoSuchRecord;
  int32_t bytes = GetParamInt(ParamRef(2));
  if (bytes == 0 || bytes > kMaxChunk) bytes = kMaxChunk;
  if (bytes < kMinChunk) bytes = kMinChunk;
  session->chunkSize = bytes;
  const plat::SocketHandle socket = session->socket.load();
  (void)transfer::SetSocketOption(socket, plat::SocketOption::ReceiveBuffer, bytes);
  (void)transfer::SetSocketOption(socket, plat::SocketOption::SendBuffer, bytes);
  return kDone;
}

}  // namespace transfer
