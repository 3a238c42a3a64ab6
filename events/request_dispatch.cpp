// Request dispatch on "DATA IS WAITING": each listening session hands its
// first waiting request to the handler row whose pattern begins it, and a
// UDP server its datagram to its first row. Main thread only.
//
// A handler procedure may close the connection or dispose of the session:
// after every call into the host the record is looked up again by its id,
// and nothing of it is touched unless it is still the record dispatched.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "events/events.h"
#include "frame/blocks.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/blocks.h"
#include "platform/messages.h"

namespace events {

namespace {

using frame::Connection;
using frame::Session;
using frame::SharedState;

constexpr int32_t kRecvBufferSize = 32760;

bool IsHex(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
uint8_t HexValue(uint8_t b) { return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10; }
uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }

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

std::string CallerAddress(const plat::SocketAddress& peer) {
  char dotted[16];
  plat::FormatAddress(peer.address, dotted);
  return std::string(dotted) + ":" + std::to_string(plat::PortOf(peer));
}

// The record `id` names, when it is still `record`.
bool StillDispatched(SharedState* state, uint32_t id, const Connection* record) {
  return frame::ResolveRecordId(state, id).connection == record;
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

bool HasArgsList(const Session& session) {
  return session.argsListRef != 0 && session.argsNameColumnRef != 0 && session.argsValueColumnRef != 0;
}

// Closes a request no handler takes, and lets the session's next request
// be dispatched.
void RefuseRequest(SharedState* state, Session& session, Connection& record) {
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  record.recvLength = 0;
  record.state = frame::Closed;
  session.listenerWake.Set();
  frame::DecrementCounter(session.dispatchCount);
  session.readyForDispatch = 1;
  frame::PostDataWaiting(state);
}

void DeliverDatagram(SharedState* state, Session& session, Connection& record, uint32_t id) {
  const frame::ServerHandler& row = session.serverHandlers[0];
  if (session.dataIsBinary.load()) {
    frame::OwnedBlock block(record.recvBuffer);
    frame::SetParamBinaryHandle(row.dataInRef, block);
    (void)block.Release();
  } else {
    std::string text;
    if (record.recvBuffer) {
      frame::BlockLock lock(record.recvBuffer);
      text.assign(reinterpret_cast<const char*>(lock.data()), static_cast<size_t>(record.recvLength));
    }
    frame::SetParamText(row.dataInRef, text.c_str());
  }
  record.recvLength = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  frame::CallHandlerProcedure(row.procedureName);
  if (!StillDispatched(state, id, &record)) return;
  record.state = frame::Closed;
  session.listenerWake.Set();
  frame::DecrementCounter(session.dispatchCount);
  session.readyForDispatch = 1;
}

}  // namespace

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

void ServeRequest(SharedState* state, Session& session, Connection& record, uint32_t id) {
  if (!record.recvBuffer) {
    RefuseRequest(state, session, record);
    return;
  }
  const int32_t length = record.recvLength;
  const frame::ServerHandler* chosen = nullptr;
  const frame::ServerHandler* fallback = nullptr;
  size_t patternLength = 0;
  {
    frame::BlockLock lock(record.recvBuffer);
    const uint8_t* data = lock.data();
    for (int i = 0; i < session.handlerCount && i < frame::kHandlerCount && !chosen; ++i) {
      const frame::ServerHandler& row = session.serverHandlers[i];
      const size_t n = strnlen(row.pattern, sizeof row.pattern);
      if (n == 0) {
        if (!fallback) fallback = &row;
        continue;
      }
      if (static_cast<size_t>(length) < n) continue;
      bool same = true;
      for (size_t k = 0; k < n && same; ++k) same = Upper(data[k]) == Upper(static_cast<uint8_t>(row.pattern[k]));
      if (same) {
        chosen = &row;
        patternLength = n;
      }
    }
  }
  if (!chosen && !fallback) {
    RefuseRequest(state, session, record);
    return;
  }
  const frame::ServerHandler& row = chosen ? *chosen : *fallback;
  frame::SetParamText(row.patternRef, chosen ? std::string(row.pattern, patternLength).c_str() : "");
  {
    frame::BlockLock lock(record.recvBuffer);
    const int32_t remaining = length - static_cast<int32_t>(patternLength);
    std::memmove(lock.data(), lock.data() + patternLength, static_cast<size_t>(remaining));
    std::memcpy(lock.base(), &remaining, sizeof remaining);
    // The receive thread keeps a byte free behind the request.
    lock.data()[remaining] = 0;
  }
  if (!session.dontConvert.load()) DecodeBlock(record.recvBuffer, false);
  {
    frame::OwnedBlock block(record.recvBuffer);
    if (session.dataIsBinary.load())
      frame::SetParamBinaryHandle(row.dataInRef, block);
    else
      (void)frame::SetParamTextHandle(row.dataInRef, block);
    (void)block.Release();
  }
  if (HasArgsList(session)) {
    frame::BlockLock lock(record.recvBuffer);
    const size_t count = LengthOf(lock, record.recvBuffer);
    if (record.isGet.load())
      ParseQueryArguments(lock.data(), count, session);
    else if (record.isPostOrPut.load())
      ParseBodyArguments(lock.data(), count, session);
  }
  record.recvLength = 0;
  frame::SetParamLong(row.connIdRef, static_cast<int32_t>(id));
  frame::SetParamText(row.callRef, CallerAddress(record.peer).c_str());
  Connection* const outer = session.servedRecord.exchange(&record);
  frame::CallHandlerProcedure(row.procedureName);
  session.servedRecord.store(outer);
  // The procedure's answer may have made the record Closed meanwhile.
  session.listenerWake.Set();
  // A buffer grown by a large request goes back to its first size, unless
  // the answer has moved the record on (a send thread may use the buffer).
  if (!StillDispatched(state, id, &record) || record.state.load() != frame::Dispatched) return;
  if (record.recvCapacity > kRecvBufferSize) {
    if (plat::BlockHandle fresh = plat::AllocBlock(kRecvBufferSize)) {
      plat::FreeBlock(record.recvBuffer);
      record.recvBuffer = fresh;
      record.recvCapacity = kRecvBufferSize;
    }
  }
}

namespace {

// Where each session's scan for a waiting request begins: behind the record
// dispatched last. Scanning from the first record every time would let
// requests that keep arriving in the low records pass one that waits in a
// high record, for as long as the load lasts. Main thread only.
int32_t scanStart[frame::kSessionCount] = {};

}  // namespace

void DispatchWaitingRequests(SharedState* state) {
  const int32_t limit = state->sessionScanLimit.load();
  for (int32_t s = 0; s < limit && s < frame::kSessionCount; ++s) {
    Session& session = state->sessions[s];
    if (!session.inUse || !session.isListening.load() || session.handlersBlocked || !session.connections.load())
      continue;
    const int32_t busy = session.busyCount.load();
    if (busy > session.busyPeak.load()) session.busyPeak = busy;
    const int32_t start = scanStart[s];
    for (int32_t k = 0;; ++k) {
      // Looked up again on every step: a handler may have replaced or
      // freed the array.
      Connection* records = session.connections.load();
      const int32_t count = session.connectionRecords.load();
      if (!records || k >= count) break;
      const int32_t i = (start + k) % count;
      Connection& record = records[i];
      if (session.dispatchCount.load() < 0) session.dispatchCount = 0;
      if (record.state.load() != frame::DataWaiting || session.dispatchCount.load() != 0 ||
          !session.readyForDispatch.load())
        continue;
      frame::IncrementCounter(session.dispatchCount);
      session.readyForDispatch = 0;
      record.state = frame::Dispatched;
      scanStart[s] = (i + 1) % count;
      if (state->loggingOn.load())
        frame::WriteTraceLine(state, "STEP 3: DispatchRequest for connection number: ", record.number, false);
      const uint32_t id = frame::ConnectionId(state, &record);
      if (session.isUdpServer.load())
        DeliverDatagram(state, session, record, id);
      else
        ServeRequest(state, session, record, id);
      if (!session.inUse || !session.isListening.load()) break;
    }
  }
}

// "MEMORY CLEANUP": the second parameter is the SentBuffers a finished send
// thread handed over; they are freed here, on the host's thread.
void ReleaseSendBuffers(SharedState* state, intptr_t sentBuffers) {
  auto* sent = reinterpret_cast<frame::SentBuffers*>(sentBuffers);
  if (sent && frame::TakeSentBuffers(state, sent)) frame::FreeSentBuffers(sent);
}

}  // namespace events
