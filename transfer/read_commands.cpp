// The read commands: host code pulls bytes from a connection itself, on the
// host's thread. Each holds the connection lock for its run, so it never
// reads a record that a send thread is closing, and every wait is bounded
// by the session's READ time-out.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_values.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "platform/files.h"
#include "tls/engine.h"
#include "transfer/commands.h"
#include "transfer/connection_io.h"
#include "transfer/error_report.h"
#include "transfer/transport.h"

namespace transfer {

namespace {

using namespace frame;

constexpr int kPathMax = 255;
constexpr int32_t kFileChunk = 32000;
constexpr int32_t kAvailableCap = 8192;
constexpr int32_t kCellBatch = 4096;  // cells taken at once by TCP.ReadListData
constexpr int32_t kWord = 4;          // the length word of a block

// The connection parameter `n` names, with its session, and its id in
// *id; null when the id names no connection that is still open.
Connection* ConnectionParam(int n, uint32_t* id) {
  *id = static_cast<uint32_t>(GetParamInt(ParamRef(n)));
  if (*id == 0) return nullptr;
  Connection* connection = ResolveRecordId(sharedState.load(), *id).connection;
  return connection && connection->session ? connection : nullptr;
}

// Whether the record, under its lock, still holds the connection `id`
// names: the connection may have ended while a send thread held the lock
// (and a Closed record whose lock is held is kept from the listener, so it
// stays so while the lock is held).
bool HoldsConnection(const Connection& connection, uint32_t id) {
  return connection.id.load() == id && connection.state.load() != Closed && !connection.receiving.load();
}

// Holds the connection lock for a read command's run; `held()` is false
// when the connection the id named has ended meanwhile, and then nothing of
// the record is touched.
class SOCK_SCOPED_CAPABILITY ReadGuard {
 public:
  ReadGuard(Connection& connection, uint32_t id) SOCK_ACQUIRE(connection.lock) : connection_(connection) {
    self_ = TakeConnectionLock(connection_);
    held_ = HoldsConnection(connection_, id);
    if (held_) ApplyReadTimeout(connection_);
  }
  ~ReadGuard() SOCK_RELEASE() { ReleaseConnectionLock(connection_, self_); }
  bool held() const { return held_; }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  Connection& connection_;
  int32_t self_ = 0;  // the thread's number, from the take (a guard never leaves its thread)
  bool held_ = false;
};

// A read that failed ends the connection: its socket and TLS object are
// closed with the state, and a dispatched request it was read for ends.
// Under the lock.
void EndOnFailedRead(Connection& connection) {
  (void)CloseTransport(connection);
  MoveRecord(connection, RecordEvent::Close, Closed);
  (void)EndRequest(connection);
}

uint8_t* WorkArea(SharedState* state) { return state->workBuffer + kWord; }
uint8_t Alias(const Connection& connection) { return static_cast<uint8_t>(connection.session->delimAlias); }
bool Converting(int count, int n) { return count >= n && (GetParamInt(ParamRef(n)) & 0xFFFF) != 0; }

}  // namespace

ReturnCode ReadLineCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection) return kNoSuchRecord;
  SharedState* state = sharedState.load();
  uint8_t* line = WorkArea(state);
  const bool convert = Converting(count, 3);
  {
    ReadGuard guard(*connection, id);
    if (!guard.held()) return kNoSuchRecord;
    MarkReading(*connection);
    if (ReadUntilByte(*connection, '\r', line) != 1)
      std::memset(line, 0, kLineLimit);
    else if (convert)
      UrlDecodeInPlace(reinterpret_cast<char*>(line), Alias(*connection));
  }
  SetParamText(ParamRef(2), reinterpret_cast<const char*>(line));
  return kDone;
}

namespace {

// The field a parameter stands for and whether it is binary; false when it
// cannot be described.
bool DescribeParam(int n, bool* binary) {
  const int16_t field = GetParamFieldOfParam(ParamRef(n));
  if (field == 0) return false;
  *binary = field < 0 || FieldHasType(field, hostapi::kFieldTypeBinary);
  return true;
}

}  // namespace

ReturnCode ReadBytesCommand() {
  const int count = GetParamCount();
  if (count < 3) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection) return kNoSuchRecord;
  Session& session = *connection->session;
  if (session.isNetService.load() && session.isListening.load()) return kWrongSessionKind;
  bool binary = false;
  if (!DescribeParam(2, &binary)) return kBadParameter;

  const bool convert = count >= 4 && GetParamInt(ParamRef(4)) != 0;
  int32_t wanted = GetParamInt(ParamRef(3));
  int32_t got = 0;
  {
    ReadGuard guard(*connection, id);
    if (!guard.held()) return kNoSuchRecord;
    // A record whose client session was closed has no receive buffer.
    if (!connection->receive.buffer || connection->receive.capacity <= kWord) return kNoSuchRecord;
    const int32_t capacity = connection->receive.capacity;
    const int32_t areaSize = capacity - kWord;
    MarkReading(*connection);
    BlockLock lock(connection->receive.buffer);
    std::memset(lock.base(), 0, static_cast<size_t>(capacity));
    uint8_t* area = lock.data();
    if (binary || wanted == 0) {
      int32_t waiting = 0;
      if (RecvOnConnection(*connection, area, areaSize, plat::kMessagePeek, &waiting) != 0) {
        EndOnFailedRead(*connection);
        return kNetworkFailed;
      }
      wanted = waiting;
    }
    if (wanted > areaSize) wanted = areaSize;
    if (wanted < 0) wanted = 0;
    while (got < wanted) {
      int32_t step = 0;
      if (RecvOnConnection(*connection, area + got, wanted - got, 0, &step) != 0) {
        EndOnFailedRead(*connection);
        return kNetworkFailed;
      }
      got += step;
    }
    if (!binary && convert) got = static_cast<int32_t>(UrlDecode(area, static_cast<size_t>(got), Alias(*connection)));
    std::memcpy(lock.base(), &got, sizeof got);
  }

  if (binary) {
    OwnedBlock value;
    if (!value.Allocate(kLengthWord)) return kNoMemory;
    const int32_t old = ReadParamBlock(ParamRef(2), true, &value) ? static_cast<int32_t>(value.count()) : 0;
    if (!FitsBlock(static_cast<uint64_t>(old) + got + 5) || !value.Resize(static_cast<size_t>(kWord + old + got + 1)))
      return kNoMemory;
    {
      BlockLock out(value);
      BlockLock in(connection->receive.buffer);
      std::memcpy(out.data() + old, in.data(), static_cast<size_t>(got));
    }
    value.setLength(old + got);
    SetParamBinaryHandle(ParamRef(2), value);
    return kDone;
  }
  // The receive buffer goes to the host as it is; the record keeps it.
  OwnedBlock view(connection->receive.buffer);
  const ReturnCode code = SetParamTextHandle(ParamRef(2), view);
  (void)view.Release();
  return code;
}

ReturnCode ReadListDataCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection) return kNoSuchRecord;
  const bool convert = Converting(count, 3);
  Session& session = *connection->session;
  const int16_t list = session.listFormat.dataListRef;
  const int16_t columns = session.listFormat.columnCount;
  if (list == 0 || columns <= 0) return kWrongSessionKind;
  ClearList(list);
  int32_t rows = GetParamInt(ParamRef(2)) & 0xFFFF;
  if (rows == 0) rows = 1;
  SetListRowCount(list, rows);
  uint8_t* cell = WorkArea(sharedState.load());
  const int32_t columnCount = columns < kListFormatColumns ? columns : kListFormatColumns;
  uint8_t terminators[kListFormatColumns];
  for (int32_t column = 0; column < columnCount; ++column)
    terminators[column] = session.listFormat.columns[column].delimiter;
  const int32_t cells = rows * columnCount;
  // Cells found whole in the read-ahead, taken under the lock and given to
  // the list after it (no lock is held across a call into the host): their
  // bytes are copied out with them, so nothing of the record is read while
  // the lock is let go.
  std::vector<CellSpan> found(static_cast<size_t>(std::min(cells, kCellBatch)));
  std::vector<uint8_t> held;
  int32_t done = 0;
  while (done < cells) {
    int32_t taken = 0;
    bool single = false, empty = false;
    {
      ReadGuard guard(*connection, id);
      // The connection ended while a send held the lock, or between two
      // batches (host code ran in between): the rest of the cells stay
      // empty.
      if (!guard.held()) return done == 0 ? kNoSuchRecord : kDone;
      MarkReading(*connection);
      taken = TakeWholeCells(*connection, terminators, columnCount, done % columnCount,
                             std::min(cells - done, kCellBatch), found.data());
      if (taken == 0) {
        // No whole cell waits: one read that blocks for it.
        single = true;
        empty = ReadUntilByte(*connection, terminators[done % columnCount], cell) != 1;
      } else {
        // The cells lie end to end, each with its terminator behind it.
        const uint8_t* first = found[0].bytes;
        const CellSpan& last = found[static_cast<size_t>(taken - 1)];
        held.assign(first, last.bytes + last.length + 1);
        for (int32_t i = 0; i < taken; ++i)
          found[static_cast<size_t>(i)].bytes = held.data() + (found[static_cast<size_t>(i)].bytes - first);
      }
    }
    if (single) taken = 1;
    for (int32_t i = 0; i < taken; ++i) {
      const int32_t row = done / columnCount + 1;
      const ListFormatColumn& format = session.listFormat.columns[done % columnCount];
      ++done;
      if (single && empty) continue;  // the cell stays empty
      if (!single) {
        std::memcpy(cell, found[static_cast<size_t>(i)].bytes,
                    static_cast<size_t>(found[static_cast<size_t>(i)].length));
        cell[found[static_cast<size_t>(i)].length] = 0;
      }
      if (convert) UrlDecodeInPlace(reinterpret_cast<char*>(cell), Alias(*connection));
      if (format.columnRef != 0) SetCellText(list, row, format.columnRef, reinterpret_cast<const char*>(cell));
    }
  }
  return kDone;
}

namespace {

// One chunk of what has arrived: the byte count (0 when nothing waits or
// the peer closed), or -1 after a failure reported with the recv table.
int32_t TakeArrived(Connection& connection, uint8_t* area, int32_t* total) {
  if (const int32_t ahead = TakeReadAhead(connection, area, kFileChunk); ahead > 0) {
    *total += ahead;
    return ahead;
  }
  if (connection.transport == &TlsTransport()) {
    // The raw byte count says nothing of the data in TLS records: read what
    // can be decrypted within the peek's bound and stop when it would block.
    int32_t code = 0;
    const int32_t n = connection.transport->read(connection, area, kFileChunk, &code);
    if (n < 0 && code == tls::kTlsWantsIo) return 0;
    if (n < 0) {
      (void)ReportFailure(ErrorTable::Recv, &connection, code);
      return -1;
    }
    *total += n;
    return n;
  }
  uint32_t waiting = 0;
  if (plat::BytesAvailable(connection.socket.load(), &waiting) != 0 || waiting == 0) return 0;
  const int32_t size = waiting > static_cast<uint32_t>(kFileChunk) ? kFileChunk : static_cast<int32_t>(waiting);
  const int32_t before = *total;
  if (RecvOnConnection(connection, area, size, 0, total) != 0) return -1;
  return *total - before;
}

}  // namespace

ReturnCode ReadFileDataCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection) return kNoSuchRecord;
  char path[kPathMax + 1];
  GetParamText(ParamRef(2), kPathMax, path);
  const bool replace = count >= 3 && GetParamInt(ParamRef(3)) != 0;
  const bool convert = Converting(count, 6);
  std::FILE* file = plat::OpenFileStream(path, replace ? "w+b" : "a+b");
  if (!file) return kFileNotOpened;
  if (!plat::IsRegularFile(file)) {
    std::fclose(file);
    return kFileNotOpened;
  }
  ReturnCode code = kDone;
  if (ReadGuard guard(*connection, id); !guard.held()) {
    code = kNoSuchRecord;
  } else {
    MarkReading(*connection);
    if (connection->transport == &TlsTransport())
      (void)plat::SetSocketOption(connection->socket.load(), plat::SocketOption::ReceiveTimeout, 200);
    connection->readAhead.appliedTimeoutMs = 0;
    uint8_t* area = WorkArea(sharedState.load());
    std::memset(area, 0, kFileChunk);
    int32_t total = 0;
    for (;;) {
      int32_t chunk = TakeArrived(*connection, area, &total);
      if (chunk < 0) {
        code = kNetworkFailed;
        break;
      }
      if (convert) chunk = static_cast<int32_t>(UrlDecode(area, static_cast<size_t>(chunk), Alias(*connection)));
      if (chunk == 0) break;
      if (std::fwrite(area, 1, static_cast<size_t>(chunk), file) != static_cast<size_t>(chunk)) {
        code = kNetworkFailed;
        break;
      }
      std::memset(area, 0, kFileChunk);
    }
    ApplyReadTimeout(*connection);
  }
  if (std::fclose(file) != 0) code = kFileOrLoadFailed;
  return code;
}

ReturnCode DataAvailableCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  ResolvedRecord record = ResolveRecordId(sharedState.load(), static_cast<uint32_t>(id));
  Connection* connection = record.connection;
  if (connection && (!connection->session || connection->session->tag != 'A')) return kNoSuchRecord;
  if (!connection) {
    Session* session = record.session;
    if (!session) return kNoSuchRecord;
    if (session->isNetService.load() && session->isListening.load()) return kWrongSessionKind;
    Connection* array = session->connections.load();
    if (session->isListening.load()) {
      const int32_t n = static_cast<int16_t>(GetParamInt(ParamRef(2)) & 0xFFFF);
      if (n < 1 || n > session->connectionCount.load() || !array) return kBadParameter;
      connection = &array[n - 1];
    } else {
      if (!array || session->connectionRecords.load() <= 0) return kNoSuchRecord;
      connection = array;
    }
  }
  int32_t waiting = 0;
  // For a connection id, only while the record still holds that
  // connection; either way never on a record its receive thread owns.
  (void)PeekConnection(*connection, &waiting, record.connection ? static_cast<uint32_t>(id) : 0);
  if (waiting > kAvailableCap) waiting = kAvailableCap;
  SetParamLong(ParamRef(2), waiting);
  return kDone;
}

}  // namespace transfer
