#include "transfer/send_threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "frame/library_threads.h"
#include "frame/record_life.h"
#include "frame/trace_log.h"
#include "platform/check.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "transfer/connection_io.h"

namespace transfer {

namespace {

using frame::Connection;
using frame::Session;
using frame::SharedState;

struct ThreadNames {
  const char* start;
  const char* closed;
  const char* closeFailed;
};
constexpr ThreadNames kFileNames = {"STEP 4: SendFileDataThread on connection number: ",
                                    "STEP 5: Closing socket in SendFileDataThread on connection number: ",
                                    "ERROR STEP 5: Error closing socket in SendFileDataThread on connection number: "};
constexpr ThreadNames kTextNames = {
    "STEP 4: SendDataThread on connection number: ", "STEP 5: Closing socket in SendDataThread on connection number: ",
    "ERROR STEP 5: Error closing socket in SendDataThread on connection number: "};
constexpr ThreadNames kBinaryNames = {"STEP 4: SendBinaryThread on connection number: ",
                                      "STEP 5: Closing socket in SendBinaryThread on connection number: ",
                                      "ERROR STEP 5: Error closing socket in SendBinaryThread on connection number: "};

SharedState* LoggingState() {
  SharedState* state = frame::sharedState.load();
  return state && state->loggingOn.load() ? state : nullptr;
}

// The start steps on whichever thread sends: the record Sending, the trace
// line. The dispatch was opened when the answer was handed off.
void BeginSteps(Connection& connection, const ThreadNames& names) {
  Session& session = *connection.session;
  frame::BeginSend(connection);
  if (SharedState* state = LoggingState()) {
    if (connection.number == 2 * session.connectionCount.load() - 2) frame::RollOverTraceLog(state);
    frame::WriteTraceLine(state, names.start, connection.number, false);
  }
}

void Begin(Connection& connection, const ThreadNames& names) SOCK_ACQUIRE(connection.lock) {
  TakeOverConnectionLock(connection);
  BeginSteps(connection, names);
}

// Detaches what the data threads used from the record and hands it to main
// for "MEMORY CLEANUP"; freed here when it cannot be handed over.
void HandOverBuffers(Connection& connection) SOCK_REQUIRES(connection.lock) {
  auto* sent = static_cast<frame::SentBuffers*>(plat::AllocFixed(sizeof(frame::SentBuffers)));
  char* text = connection.send.text;
  plat::BlockHandle block = connection.send.block;
  connection.send.text = nullptr;
  connection.send.block = nullptr;
  SharedState* state = frame::sharedState.load();
  if (sent && state) {
    sent->sendText = text;
    sent->sendBlock = block;
    // The shared block's queue owns them from here.
    frame::HandOverSentBuffers(state, sent);
    return;
  }
  plat::FreeFixed(sent);
  plat::FreeFixed(text);
  plat::FreeBlock(block);
}

// The first end step: the socket closed in auto-close mode, with its trace
// line, and the record Closed or Active. True in auto-close mode.
bool CloseOrKeep(Connection& connection, const ThreadNames& names) {
  const bool autoClose = connection.session->autoClose.load() != 0;
  if (autoClose) {
    const int32_t closed = CloseTransport(connection);
    if (SharedState* state = LoggingState()) {
      if (closed == 0) {
        frame::WriteTraceLine(state, names.closed, connection.number, true);
      } else {
        frame::WriteTraceLine(state, names.closeFailed, connection.number, false);
        frame::ShowErrorBox("Close socket failed in SendThread.");
      }
    }
  }
  frame::EndSend(connection, autoClose);
  return autoClose;
}

void End(Connection& connection, const ThreadNames& names, bool handOver) SOCK_RELEASE(connection.lock) {
  const bool autoClose = CloseOrKeep(connection, names);
  if (handOver) HandOverBuffers(connection);
  ReleaseConnectionLock(connection);
  // The counters, the post and the wake, and the thread's count last.
  frame::AfterSend(connection, autoClose, true);
}

// The end steps of an answer that went out whole on the command's thread:
// as a thread's, but the buffers are freed here (this is the host's
// thread), and the dispatch ends here, while the lock still keeps the
// record this connection's.
void EndInPlace(Connection& connection, const ThreadNames& names, bool freeBuffers) SOCK_RELEASE(connection.lock) {
  const bool autoClose = CloseOrKeep(connection, names);
  if (freeBuffers) {
    plat::FreeFixed(connection.send.text);
    connection.send.text = nullptr;
    plat::FreeBlock(connection.send.block);
    connection.send.block = nullptr;
  }
  HandOffDispatch(connection);
  ReleaseConnectionLock(connection);
  frame::AfterSend(connection, autoClose, false);
}

void CloseFile(Connection& connection) SOCK_REQUIRES(connection.lock) {
  std::fclose(connection.send.file);
  connection.send.file = nullptr;
  plat::FreeFixed(connection.send.fileChunk);
  connection.send.fileChunk = nullptr;
}

// What is left of a file answer, on its thread: the prefix from send.start
// while it is set, else the chunk's bytes from send.start to send.fileChunkFill
// (0 and 0 for a whole answer), then the rest of the file.
void SendFileRest(Connection& connection) SOCK_REQUIRES(connection.lock) {
  bool failed = false;
  if (connection.send.prefix[0]) {
    const auto length = static_cast<int32_t>(std::strlen(connection.send.prefix));
    (void)SendOnConnection(connection, connection.send.prefix + connection.send.start, length - connection.send.start,
                           0, &failed);
    std::memset(connection.send.prefix, 0, sizeof connection.send.prefix);
  } else if (connection.send.fileChunkFill > connection.send.start) {
    (void)SendOnConnection(connection, connection.send.fileChunk + connection.send.start,
                           connection.send.fileChunkFill - connection.send.start, 0, &failed);
  }
  connection.send.start = 0;
  connection.send.fileChunkFill = 0;
  // Stops at the first failed send, whatever the table's row says: a reset
  // socket takes nothing more.
  while (!failed) {
    const size_t n = std::fread(connection.send.fileChunk, 1, static_cast<size_t>(connection.send.fileChunkSize),
                                connection.send.file);
    if (n == 0) break;
    (void)SendOnConnection(connection, connection.send.fileChunk, static_cast<int32_t>(n), 0, &failed);
  }
  CloseFile(connection);
}

void SendFileDataThread(void* argument) {
  Connection& connection = *static_cast<Connection*>(argument);
  Begin(connection, kFileNames);
  SendFileRest(connection);
  End(connection, kFileNames, false);
}

// The rest of a file answer the command began: the start steps ran there.
void SendFileRestThread(void* argument) {
  Connection& connection = *static_cast<Connection*>(argument);
  TakeOverConnectionLock(connection);
  SendFileRest(connection);
  End(connection, kFileNames, false);
}

// Every store of sendCopy.copied sets sendCopy.progress; the bound only limits what
// a wake that came before the look costs (none: the event keeps it).
constexpr uint32_t kCopyWaitBoundMs = 20;

// The bytes the command has copied so far; waits on sendCopy.progress while it
// has copied none beyond `sent` (`sent` send.length: until it is done).
int32_t WaitForCopy(Connection& connection, int32_t sent) SOCK_REQUIRES(connection.lock) {
  for (;;) {
    const int32_t copied = connection.sendCopy.copied.load(std::memory_order_acquire);
    if (copied > sent || copied >= connection.send.length) return copied;
    (void)connection.sendCopy.progress.Wait(kCopyWaitBoundMs);
  }
}

void SendBlockThread(Connection& connection, const ThreadNames& names) {
  Begin(connection, names);
  if (connection.send.block && connection.send.length > 0) {
    frame::BlockLock bytes(connection.send.block);
    bool failed = false;
    for (int32_t sent = 0; sent < connection.send.length && !failed;) {
      const int32_t copied = WaitForCopy(connection, sent);
      (void)SendOnConnection(connection, bytes.data() + sent, copied - sent, 0, &failed);
      sent = copied;
    }
    // The block is handed over only once the command has done with it.
    (void)WaitForCopy(connection, connection.send.length);
  }
  End(connection, names, true);
}

void SendDataThread(void* argument) { SendBlockThread(*static_cast<Connection*>(argument), kTextNames); }
void SendBinaryThread(void* argument) { SendBlockThread(*static_cast<Connection*>(argument), kBinaryNames); }

// The rest of an answer the command began: the start steps ran there.
void SendRestThread(Connection& connection, const ThreadNames& names) {
  TakeOverConnectionLock(connection);
  if (connection.send.block && connection.send.start < connection.send.length) {
    frame::BlockLock bytes(connection.send.block);
    (void)SendOnConnection(connection, bytes.data() + connection.send.start,
                           connection.send.length - connection.send.start, 0);
  }
  End(connection, names, true);
}

void SendDataRestThread(void* argument) { SendRestThread(*static_cast<Connection*>(argument), kTextNames); }
void SendBinaryRestThread(void* argument) { SendRestThread(*static_cast<Connection*>(argument), kBinaryNames); }

}  // namespace

void HandOffDispatch(Connection& connection) { (void)frame::EndDispatch(connection); }

namespace {
// The most an answer sends on the command's thread, even to a reader that
// keeps up: the host's thread goes back to its work soon whatever the
// answer's size, and a thread sends the rest. Whole pieces of
// SendOnConnection, so that a TLS rest starts a fresh piece.
constexpr int32_t kInPlaceMost = 4 * 1024 * 1024;
}  // namespace

void AnnounceHandOff(Connection& connection) {
  if (connection.session->isListening.load()) PostDataIsWaiting();
}

namespace {

// The end of an answer begun in place, under the command's lock: `done`,
// nothing is left, and the end steps run here (EndInPlace releases the
// lock); else the rest goes to a thread of kind `rest`, which the lock is
// handed to. True when the lock has left the caller either way; false
// when no thread could start, and the caller holds it still. The analysis
// has no release on one outcome only, so this step alone is not checked;
// the fields are touched only in the checked parts around it.
bool FinishAnswer(Connection& connection, const ThreadNames& names, bool done, bool freeBuffers,
                  DataThreadKind rest) SOCK_NO_THREAD_SAFETY_ANALYSIS {
  if (done) {
    EndInPlace(connection, names, freeBuffers);
    return true;
  }
  HandOffDispatch(connection);
  if (!StartDataThread(connection, rest)) return false;
  AnnounceHandOff(connection);
  return true;
}

// What of a text or binary answer the connection takes at once: true when
// nothing is left (all sent, or a failure reported already); else the
// rest starts at sendStart.
bool SendBlockInPlace(Connection& connection) SOCK_REQUIRES(connection.lock) {
  int32_t taken = 0;
  if (connection.send.block && connection.send.length > 0) {
    frame::BlockLock bytes(connection.send.block);
    taken = SendNowOnConnection(connection, bytes.data(), std::min(connection.send.length, kInPlaceMost));
  }
  // All of it went, or the send failed (reported already): nothing is
  // left to wait for.
  if (taken < 0 || taken >= connection.send.length) return true;
  connection.send.start = taken;
  return false;
}

// The same for a file answer: true when nothing is left (the file then
// closed here); else the rest starts at send.start of the prefix, or of the
// chunk up to fileChunkFill.
bool SendFileInPlace(Connection& connection) SOCK_REQUIRES(connection.lock) {
  connection.send.start = 0;
  connection.send.fileChunkFill = 0;
  bool failed = false;
  bool rest = false;
  if (connection.send.prefix[0]) {
    const auto length = static_cast<int32_t>(std::strlen(connection.send.prefix));
    const int32_t taken = SendNowOnConnection(connection, connection.send.prefix, length);
    failed = taken < 0;
    if (!failed && taken < length) {
      connection.send.start = taken;
      rest = true;
    } else {
      std::memset(connection.send.prefix, 0, sizeof connection.send.prefix);
    }
  }
  // Chunk after chunk while the connection takes each whole at once, up to
  // the most sent in place.
  for (int32_t sent = 0; !failed && !rest;) {
    const size_t n = std::fread(connection.send.fileChunk, 1, static_cast<size_t>(connection.send.fileChunkSize),
                                connection.send.file);
    if (n == 0) break;
    const auto read = static_cast<int32_t>(n);
    const int32_t taken = SendNowOnConnection(connection, connection.send.fileChunk, read);
    failed = taken < 0;
    sent += taken;
    if (!failed && (taken < read || sent >= kInPlaceMost)) {
      connection.send.start = taken;
      connection.send.fileChunkFill = read;
      rest = true;
    }
  }
  if (rest) return false;
  CloseFile(connection);
  return true;
}

}  // namespace

bool SendAnswer(Connection& connection, DataThreadKind kind) {
  SOCK_CHECK(kind == DataThreadKind::Text || kind == DataThreadKind::Binary);
  const ThreadNames& names = kind == DataThreadKind::Text ? kTextNames : kBinaryNames;
  BeginSteps(connection, names);
  const bool done = SendBlockInPlace(connection);
  return FinishAnswer(connection, names, done, true,
                      kind == DataThreadKind::Text ? DataThreadKind::TextRest : DataThreadKind::BinaryRest);
}

bool SendFileAnswer(Connection& connection) {
  BeginSteps(connection, kFileNames);
  const bool done = SendFileInPlace(connection);
  return FinishAnswer(connection, kFileNames, done, false, DataThreadKind::FileRest);
}

bool StartDataThread(Connection& connection, DataThreadKind kind) {
  // By kind number.
  constexpr plat::ThreadFunction kBodies[] = {nullptr,           SendFileDataThread, SendDataThread,
                                              SendBinaryThread,  SendDataRestThread, SendBinaryRestThread,
                                              SendFileRestThread};
  const auto number = static_cast<size_t>(kind);
  SOCK_CHECK(number >= 1 && number < std::size(kBodies));
  const plat::ThreadFunction body = kBodies[number];
  frame::EnterThread(*connection.session);
  // The record belongs to the thread from here.
  if (frame::StartLibraryThread(body, &connection)) return true;
  frame::LeaveThread(*connection.session);
  if (LoggingState()) frame::ShowErrorBox("Create Data Thread Failed");
  return false;
}

}  // namespace transfer
