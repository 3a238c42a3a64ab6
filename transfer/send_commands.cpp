// The send commands and the send threads. TCP.SendData and TCP.SendFileData
// take the connection lock on the host's thread; an answer the connection
// takes whole at once is sent and ended right here, and otherwise the lock
// goes to the thread they start, which releases it when it ends, so a
// second send (or a read, or a close) on the connection waits for the
// first. Either way the answered request leaves the session's dispatch
// when its answer is handed off, not when the last byte is out. Everything
// the host gives is read before the lock is taken: no lock is held across
// a call into the host.
#include <cmath>
#include <cstring>

#include "frame/host_values.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "transfer/commands.h"
#include "transfer/connection_io.h"
#include "transfer/error_report.h"
#include "transfer/send_threads.h"

namespace transfer {

namespace {

using namespace frame;

constexpr int kPathMax = 254;  // filePath holds 255 bytes with its NUL
constexpr int kPrefixMax = static_cast<int>(sizeof(frame::SendState::prefix)) - 1;
constexpr int32_t kCellMax = kLineLimit - 1;  // what TCP.ReadListData can take back
constexpr int32_t kChunkWithoutBuffer = 32756;
constexpr int32_t kPrefixMargin = 100;

// The connection parameter `n` names, and its id in *id; null when the id
// names no connection that is still open.
Connection* ConnectionParam(int n, uint32_t* id) {
  *id = static_cast<uint32_t>(GetParamInt(ParamRef(n)));
  if (*id == 0) return nullptr;
  return ResolveRecordId(sharedState.load(), *id).connection;
}

Session* SessionParam(int n) {
  const int32_t id = GetParamInt(ParamRef(n));
  if (id == 0) return nullptr;
  return ResolveRecordId(sharedState.load(), static_cast<uint32_t>(id)).session;
}

bool DescribeParam(int n) { return GetParamFieldOfParam(ParamRef(n)) != 0; }

// The prefix's longest length: chunkSize - 100 once TCP.SetChunkSize has
// set it (at least 156 then), and never more than the record's prefix
// field holds; before that (chunkSize 0) the field's 1023.
int PrefixMax(const Session& session) {
  const int32_t chunk = session.chunkSize.load();
  if (chunk <= 0) return kPrefixMax;
  const int32_t max = chunk - kPrefixMargin;
  return max < 0 ? 0 : max > kPrefixMax ? kPrefixMax : max;
}

// The record still holds the connection the command resolved, open.
bool StillOpen(const Connection& connection, uint32_t id) {
  return connection.socket.load() != plat::kInvalidSocket && connection.id.load() == id;
}

// The connection the id named has ended while the command waited for the
// lock: the record is Closed, or holds another client by now. Nothing of
// it is this command's to change, its dispatch included. A record of the
// resolved connection that is broken, or lost its socket, is still its own.
bool NotThisConnection(const Connection& connection, uint32_t id) {
  return connection.id.load() != id || connection.state.load() == Closed;
}

// The way out of a send command that took the lock and counted the
// connection busy but starts no thread. `close`: the record ends Closed,
// and so holds no socket.
ReturnCode Undo(Connection& connection, ReturnCode code, bool close) SOCK_RELEASE(connection.lock) {
  Session& session = *connection.session;
  if (close) {
    (void)CloseTransport(connection);
    Close(connection);
  }
  // Reopens the session's dispatch once for the request that ends here,
  // and announces it after the gate is open.
  ReleaseDispatch(connection);
  ReleaseConnectionLock(connection);
  LowerBusy(session);
  return code;
}

// The way out for a connection that ended while the command waited: only
// what the command itself took is given back.
ReturnCode Ended(Connection& connection) SOCK_RELEASE(connection.lock) {
  ReleaseConnectionLock(connection);
  LowerBusy(*connection.session);
  return kNoSuchRecord;
}

// Values from this size on are copied in pieces while the thread sends.
constexpr int32_t kPipelineFrom = 4 * 1024 * 1024;
constexpr int32_t kCopyPiece = 1024 * 1024;

// A large binary value, or large text in the 8-bit build (one byte a
// character): its block is made here and filled piece by piece from the
// host after the thread has started, so the copy and the send overlap.
ReturnCode SendLargeValue(Connection& connection, bool binary, int32_t length, uint32_t id) {
  Session& session = *connection.session;
  CountBusy(session);
  TakeConnectionLock(connection);
  // A record that no longer holds the connection the id named (closed, or
  // holding the next client by now) is not this send's to close.
  if (NotThisConnection(connection, id)) return Ended(connection);
  if (IsBroken(connection.state.load()) || !StillOpen(connection, id)) return Undo(connection, kNoSuchRecord, true);
  OwnedBlock block;
  if (!block.AllocateUnfilled(static_cast<size_t>(length) + 105)) return Undo(connection, kNoMemory, false);
  block.setLength(length);
  plat::FreeFixed(connection.send.text);
  connection.send.text = nullptr;
  plat::FreeBlock(connection.send.block);
  connection.send.length = length;
  connection.sendCopy.copied.store(0, std::memory_order_relaxed);
  connection.send.block = block.Release();
  ApplyWriteTimeout(connection);
  plat::BlockHandle handle = connection.send.block;
  HandOffDispatch(connection);
  if (!StartDataThread(connection, binary ? DataThreadKind::Binary : DataThreadKind::Text)) {
    connection.sendCopy.copied.store(length);
    connection.sendCopy.progress.Set();
    plat::FreeBlock(connection.send.block);
    connection.send.block = nullptr;
    return Undo(connection, kNoMemory, false);
  }
  connection.lock.LetGo();
  AnnounceHandOff(connection);
  // The block stays locked (so in place) while the pieces go in, and is let
  // go before the last count is published: from then on it is the
  // thread's to hand over. The host is called with the connection lock
  // handed to the thread, not held here.
  auto* data = static_cast<uint8_t*>(plat::LockBlock(handle)) + kLengthWord;
  for (int32_t copied = 0; copied < length;) {
    const int32_t piece = length - copied < kCopyPiece ? length - copied : kCopyPiece;
    GetFieldData(ParamRef(2), copied, piece, data + copied);
    copied += piece;
    if (copied == length) plat::UnlockBlock(handle);
    connection.sendCopy.copied.store(copied, std::memory_order_release);
    connection.sendCopy.progress.Set();
  }
  return kDone;
}

}  // namespace

ReturnCode SendDataCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  if (!DescribeParam(2)) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection || !connection->session) return kNoSuchRecord;
  Session& session = *connection->session;
  const bool binary = IsBinaryParam(ParamRef(2));
  if (binary || !kUnicodeBuild) {
    const int32_t length = binary ? GetParamBinaryLength(ParamRef(2)) : GetParamTextLength(ParamRef(2));
    if (length >= kPipelineFrom && FitsBlock(static_cast<uint64_t>(length) + 105))
      return SendLargeValue(*connection, binary, length, id);
  }
  ParamData data;
  const ReturnCode read = GetParamData(ParamRef(2), &data);
  CountBusy(session);
  TakeConnectionLock(*connection);
  if (NotThisConnection(*connection, id)) return Ended(*connection);
  if (IsBroken(connection->state.load()) || !StillOpen(*connection, id)) return Undo(*connection, kNoSuchRecord, true);
  if (read != kDone) return Undo(*connection, read == kNoMemory ? kNoMemory : kBadParameter, false);
  // The value's block goes to the thread as it is: the one copy of the
  // data is the one the host made.
  plat::FreeFixed(connection->send.text);
  connection->send.text = nullptr;
  plat::FreeBlock(connection->send.block);
  connection->send.length = static_cast<int32_t>(data.length);
  connection->sendCopy.copied.store(connection->send.length, std::memory_order_relaxed);
  connection->send.block = data.block.Release();
  ApplyWriteTimeout(*connection);
  // Sent here when the connection takes it all at once; a rest goes to a
  // thread. No thread for the rest: part of the answer may be out, so the
  // connection ends.
  if (!SendAnswer(*connection, data.isBinary ? DataThreadKind::Binary : DataThreadKind::Text)) {
    plat::FreeBlock(connection->send.block);
    connection->send.block = nullptr;
    return Undo(*connection, kNoMemory, true);
  }
  connection->lock.LetGo();
  return kDone;
}

ReturnCode SendFileDataCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection || !connection->session) return kNoSuchRecord;
  Session& session = *connection->session;
  char path[kPathMax + 1];
  GetParamText(ParamRef(2), kPathMax, path);
  char prefix[kPrefixMax + 1] = {};
  if (count >= 3) GetParamText(ParamRef(3), PrefixMax(session), prefix);
  CountBusy(session);
  TakeConnectionLock(*connection);
  if (NotThisConnection(*connection, id)) return Ended(*connection);
  if (IsBroken(connection->state.load()) || !StillOpen(*connection, id)) return Undo(*connection, kNoSuchRecord, true);
  std::memset(connection->send.filePath, 0, sizeof connection->send.filePath);
  std::memset(connection->send.prefix, 0, sizeof connection->send.prefix);
  if (!path[0]) return Undo(*connection, kBadParameter, true);
  std::FILE* file = plat::OpenFileStream(path, "rb");
  if (file && !plat::IsRegularFile(file)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) return Undo(*connection, kFileNotOpened, true);
  // A buffer of the thread's own: the receive buffer belongs to the
  // receive side, which may shrink it while the file goes out.
  const int32_t chunk = connection->receive.capacity > 4 ? connection->receive.capacity - 4 : kChunkWithoutBuffer;
  auto* buffer = static_cast<uint8_t*>(plat::AllocFixed(static_cast<size_t>(chunk)));
  if (!buffer) {
    std::fclose(file);
    return Undo(*connection, kNoMemory, false);
  }
  CopyText(connection->send.filePath, sizeof connection->send.filePath, path);
  CopyText(connection->send.prefix, sizeof connection->send.prefix, prefix);
  connection->send.file = file;
  connection->send.fileChunk = buffer;
  connection->send.fileChunkSize = chunk;
  ApplyWriteTimeout(*connection);
  if (!SendFileAnswer(*connection)) {
    std::fclose(file);
    connection->send.file = nullptr;
    plat::FreeFixed(buffer);
    connection->send.fileChunk = nullptr;
    return Undo(*connection, kNoMemory, true);
  }
  connection->lock.LetGo();
  return kDone;
}

namespace {

// --- TCP.SendListData --------------------------------------------------------------

// The wire image of a list: grown as cells are added.
class WireImage {
 public:
  bool Append(const void* bytes, size_t length) {
    if (length_ + length > capacity_) {
      size_t capacity = capacity_ ? capacity_ : 65536;
      while (capacity < length_ + length) capacity *= 2;
      if (!FitsBlock(capacity) || !(block_ ? block_.Resize(capacity) : block_.Allocate(capacity))) return false;
      capacity_ = capacity;
    }
    BlockLock lock(block_);
    std::memcpy(lock.base() + length_, bytes, length);
    length_ += length;
    return true;
  }
  const OwnedBlock& block() const { return block_; }
  size_t length() const { return length_; }

 private:
  OwnedBlock block_;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

// A refusal that ends the request: the record is closed under the lock,
// unless it no longer holds the connection the id named.
ReturnCode RefuseList(Connection& connection, ReturnCode code, uint32_t id) {
  TakeConnectionLock(connection);
  if (!NotThisConnection(connection, id)) {
    (void)CloseTransport(connection);
    Close(connection);
    ReleaseDispatch(connection);
  }
  ReleaseConnectionLock(connection);
  return code;
}

}  // namespace

ReturnCode SendListDataCommand() {
  const int count = GetParamCount();
  if (count < 1) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection || !connection->session) return kNoSuchRecord;
  Session& session = *connection->session;
  if (IsBroken(connection->state.load())) return RefuseList(*connection, kNoSuchRecord, id);
  const int16_t list = session.listFormat.dataListRef;
  const int16_t columns = session.listFormat.columnCount;
  if (list == 0 || columns <= 0) return RefuseList(*connection, kWrongSessionKind, id);
  const int32_t rows = GetListRowCount(list);
  if (rows <= 0) return RefuseList(*connection, kBadParameter, id);

  // Prefix (all but its last character) and rows, as they go on the wire.
  WireImage wire;
  bool built = true;
  if (count >= 2) {
    char prefix[kPrefixMax + 1];
    GetParamText(ParamRef(2), PrefixMax(session), prefix);
    const size_t length = std::strlen(prefix);
    if (length > 1) built = wire.Append(prefix, length - 1);
  }
  char* cell = reinterpret_cast<char*>(sharedState.load()->workBuffer + 4);
  for (int32_t row = 1; row <= rows && built; ++row) {
    for (int16_t column = 0; column < columns && column < kListFormatColumns && built; ++column) {
      const ListFormatColumn& format = session.listFormat.columns[column];
      cell[0] = 0;
      if (format.columnRef != 0) GetCellText(list, row, format.columnRef, kCellMax, cell);
      const size_t length = std::strlen(cell);
      cell[length] = static_cast<char>(format.delimiter);
      built = wire.Append(cell, length + 1);
    }
  }

  TakeConnectionLock(*connection);
  ReturnCode code = kDone;
  if (NotThisConnection(*connection, id)) {
    // Not this send's to close: see the send commands above.
    ReleaseConnectionLock(*connection);
    return kNoSuchRecord;
  }
  if (!StillOpen(*connection, id) || IsBroken(connection->state.load())) {
    code = kNoSuchRecord;
    (void)CloseTransport(*connection);
    Close(*connection);
  } else if (!built) {
    code = kNoMemory;
  } else {
    MoveRecord(*connection, RecordEvent::BeginSend, Sending);
    ApplyWriteTimeout(*connection);
    BlockLock bytes(wire.block());
    bool failed = false;
    (void)SendOnConnection(*connection, bytes.base(), static_cast<int32_t>(wire.length()), 0, &failed);
    if (failed) code = kNetworkFailed;
    if (session.autoClose.load()) {
      if (CloseTransport(*connection) != 0) code = kNetworkFailed;
      EndSend(*connection, true);
      session.listenerWake.Set();
    } else {
      EndSend(*connection, false);
    }
  }
  ReleaseDispatch(*connection);
  ReleaseConnectionLock(*connection);
  return code;
}

namespace {

// --- TCP.SendUDPData -------------------------------------------------------------------

uint32_t IpNumberOf(double number) {
  if (!std::isfinite(number)) return 0;
  const double whole = std::trunc(number);
  if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

}  // namespace

ReturnCode SendUdpDataCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  const uint32_t address = IpNumberOf(GetParamNumber(ParamRef(1)));
  if (address == 0) return kBadParameter;
  plat::SocketAddress remote = plat::MakeSocketAddress(0, static_cast<uint16_t>(GetParamInt(ParamRef(2)) & 0xFFFF));
  remote.address = address;
  if (!DescribeParam(3)) return kBadParameter;
  const plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
  if (socket == plat::kInvalidSocket) return kNoSuchRecord;
  ParamData data;
  ReturnCode code = GetParamData(ParamRef(3), &data);
  if (code == kDone) {
    BlockLock bytes(data.block);
    const int32_t length = static_cast<int32_t>(data.length);
    if (plat::SendToSocket(socket, bytes.data(), length, 0, remote) != length) code = kNetworkFailed;
  } else if (code != kNoMemory) {
    code = kBadParameter;
  }
  plat::CloseSocket(socket);
  return code;
}

// --- dispatch steering ---------------------------------------------------------------------

ReturnCode DeferSendCommand() {
  if (GetParamCount() < 1) return kBadParameter;
  uint32_t id = 0;
  Connection* connection = ConnectionParam(1, &id);
  if (!connection || !connection->session) return kNoSuchRecord;
  Defer(*connection);
  return kDone;
}

ReturnCode BlockHandlersCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  Session* session = SessionParam(1);
  if (!session) return kNoSuchRecord;
  if (session->isNetService.load()) return kWrongSessionKind;
  const bool block = GetParamInt(ParamRef(2)) != 0;
  session->handlersBlocked = block ? 1 : 0;
  if (!block) PostDataIsWaiting();
  return kDone;
}

}  // namespace transfer
