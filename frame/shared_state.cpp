// Creation, release and ids of the shared block.
#include "frame/shared_state.h"

#include <cstring>
#include <new>

#include "frame/blocks.h"
#include "frame/host_protocol.h"
#include "frame/record_life.h"
#include "frame/trace_log.h"
#include "platform/messages.h"

namespace frame {

namespace {

// The whole queue, unlinked from the block; null when it is empty.
SentBuffers* TakeQueue(SharedState* state) SOCK_REQUIRES(state->sentLock) {
  SentBuffers* queue = state->pendingSent;
  state->pendingSent = nullptr;
  state->pendingSentTail = nullptr;
  return queue;
}

}  // namespace

void ReleasePendingSentBuffers(SharedState* state) {
  SentBuffers* queue = nullptr;
  {
    plat::ScopedLock guard(state->sentLock);
    queue = TakeQueue(state);
  }
  // Freed outside the leaf lock: the block calls take the platform's.
  FreeSentBuffers(queue);
}

std::atomic<SharedState*> sharedState{nullptr};
std::atomic<intptr_t> hostWindow{0};

namespace {

void InitialiseSession(Session& session) {
  session.socket = 0;
  session.tag = 'A';
  session.delimAlias = '&';
  session.readyForDispatch = 1;
  session.openTimeout = session.readTimeout = session.writeTimeout = 120;
  session.sendTime = 30;
}

// The block and its session table are fixed memory of the platform,
// zero-filled; constructing on them keeps every field zero and gives the
// atomics and locks their objects. FreeSharedState undoes exactly this.
SharedState* CreateSharedState() {
  void* memory = plat::AllocFixed(sizeof(SharedState));
  if (!memory) return nullptr;
  void* table = plat::AllocFixed(sizeof(Session) * kSessionCount);
  if (!table) {
    plat::FreeFixed(memory);
    return nullptr;
  }
  auto* state = new (memory) SharedState();
  auto* sessions = static_cast<Session*>(table);
  for (int i = 0; i < kSessionCount; ++i) InitialiseSession(*new (&sessions[i]) Session());
  state->sessions = sessions;
#ifdef SOCKWELL_HANDLER
  state->handlerAttached = 1;
#else
  state->commandsAttached = 1;
#endif
  state->lineCountRef = FindFieldByName("#LN");
  state->msgDataIsWaiting = plat::RegisterMessage("DATA IS WAITING");
  state->msgRunProcedure = plat::RegisterMessage("RUN PROCEDURE");
  state->msgMemoryCleanup = plat::RegisterMessage("MEMORY CLEANUP");
#ifdef SOCKWELL_COMMANDS
  CopyText(state->version, sizeof state->version, kVersion);
#endif
  NamedPointerSet(kSharedKey, state);
  return state;
}

void FreeSharedState(SharedState* state) {
  ReleasePendingSentBuffers(state);
  {
    // The inner scope releases logLock before the destructor below destroys it.
    plat::ScopedLock guard(state->logLock);
    // The library leaving last closes a log the other left open.
    if (state->logFile) std::fclose(state->logFile);
    state->logFile = nullptr;
  }
  // Objects built by placement new need explicit destructor calls, and the sessions go first
  // because the block holds the pointer to their table.
  for (int i = 0; i < kSessionCount; ++i) state->sessions[i].~Session();
  plat::FreeFixed(state->sessions);
  state->~SharedState();
  plat::FreeFixed(state);
}

}  // namespace

SharedState* AcquireSharedState() {
  auto* state = static_cast<SharedState*>(NamedPointerGet(kSharedKey));
  if (!state) state = CreateSharedState();
  // Stores only on a change; if creation failed, this leaves the library's pointer null.
  if (sharedState.load(std::memory_order_relaxed) != state) sharedState = state;
  return state;
}

void LeaveSharedState(SharedState* state, const char* key) {
#ifdef SOCKWELL_HANDLER
  int32_t& mine = state->handlerAttached;
  const int32_t other = state->commandsAttached;
#else
  int32_t& mine = state->commandsAttached;
  const int32_t other = state->handlerAttached;
#endif
  if (!other) {
    // The key goes before the memory, so that no lookup can return a freed block.
    NamedPointerRemove(key);
    FreeSharedState(state);
  } else {
    mine = 0;
  }
  sharedState = nullptr;
}

void HandOverSentBuffers(SharedState* state, SentBuffers* sent) {
  sent->next = nullptr;
  bool announce = false;
  {
    plat::ScopedLock guard(state->sentLock);
    // An empty queue owes no clean-up: this hand-over starts a batch and
    // announces it; a later one joins the batch already announced.
    announce = state->pendingSent == nullptr;
    if (announce)
      state->pendingSent = sent;
    else
      state->pendingSentTail->next = sent;
    state->pendingSentTail = sent;
  }
  // From here the queue owns `sent`; only a failed post takes it back.
  if (!announce) return;
  if (plat::PostWindowMessage(hostWindow.load(), state->msgMemoryCleanup, 0, reinterpret_cast<intptr_t>(sent))) return;
  // No clean-up will come for the batch, and the hand-overs that joined it
  // meanwhile counted on this one: all of them are freed here. A batch that
  // is gone already was taken by main, which frees it.
  if (TakeSentBuffers(state, sent)) FreeSentBuffers(sent);
}

bool TakeSentBuffers(SharedState* state, SentBuffers* first) {
  plat::ScopedLock guard(state->sentLock);
  // Only the head is compared, never a stale pointer followed: the queue
  // begins with the hand-over that announced it until it is taken whole.
  if (!first || state->pendingSent != first) return false;
  (void)TakeQueue(state);
  return true;
}

void PostDataWaiting(SharedState* state) {
  if (!state) return;
  // acq_rel: the poster's stores before this exchange are visible to the
  // pass whose clearing exchange reads its 1 (or a later value).
  if (state->dataWaitingPending.exchange(1, std::memory_order_acq_rel) != 0) return;
  if (plat::PostWindowMessage(hostWindow.load(), state->msgDataIsWaiting, 0, 0)) return;
  // Nothing will clear it: a window that is gone takes no message, and the
  // next post tries again instead of counting on this one.
  state->dataWaitingPending.store(0, std::memory_order_release);
}

void BeginDispatchPass(SharedState* state) { (void)state->dataWaitingPending.exchange(0, std::memory_order_acq_rel); }

void ForgetPendingDataWaiting(SharedState* state) { state->dataWaitingPending.store(0, std::memory_order_release); }

void ShowErrorBox(const char* text) { plat::ShowMessageBox(hostWindow.load(), TextToUtf16(text), u"ERROR"); }

// The limit is one past the highest slot in use, not a count: slots 0 and 5 in use give 6, none
// gives 0. It is stored once at the end, so other threads never read a half-finished scan.
void RecountSessions(SharedState* state) {
  int32_t limit = 0;
  for (int i = 0; i < kSessionCount; ++i)
    if (state->sessions[i].inUse) limit = i + 1;
  state->sessionScanLimit = limit;
}

// Session ids: kSessionIdBase + slot. Connection ids: bit 30 set, the
// session's slot in bits 25-29 and a serial number in bits 0-24. The
// serials of a session count up, each new one the next that leaves
// `index` as its remainder by the array's record count, so the id tells its
// record by that remainder and the record tells whether the id is its
// connection's by holding the same id. Serials come round after 2^25 (a
// record taken in turn uses one a connection).
namespace {
constexpr uint32_t kSessionIdBase = 0x0C000001;
constexpr uint32_t kConnectionFlag = 0x40000000;
constexpr uint32_t kSerialMask = 0x01FFFFFF;
constexpr int kSlotShift = 25;

// The record `id` names in `session`'s array, whether or not it still
// holds that connection; null when the array has no such place.
Connection* RecordOfSerial(Session& session, uint32_t id) {
  Connection* array = session.connections.load();
  const int32_t count = session.connectionRecords.load();
  if (!array || count <= 0) return nullptr;
  return &array[(id & kSerialMask) % static_cast<uint32_t>(count)];
}
}  // namespace

uint32_t SessionId(const SharedState* state, const Session* session) {
  if (!state || !session || session < state->sessions || session >= state->sessions + kSessionCount) return 0;
  return kSessionIdBase + static_cast<uint32_t>(session - state->sessions);
}

uint32_t ConnectionId(const SharedState*, const Connection* connection) {
  return connection ? connection->id.load() : 0;
}

uint32_t NewConnectionId(Connection& record) {
  Session& session = *record.session;
  SharedState* state = record.sharedState ? record.sharedState : sharedState.load();
  const Connection* array = session.connections.load();
  const auto count = static_cast<uint32_t>(session.connectionRecords.load());
  SOCK_CHECK(array && count > 0 && &record >= array && &record < array + count);
  const auto index = static_cast<uint32_t>(&record - array);
  uint32_t next = session.nextConnectionSerial.load();
  uint32_t serial = 0;
  do {
    serial = next - next % count + index;
    if (serial < next) serial += count;
    // Past the last serial: round again from the bottom.
    if (serial > kSerialMask) serial = index;
  } while (!session.nextConnectionSerial.compare_exchange_weak(next, serial + 1));
  const uint32_t slot = SessionId(state, &session) - kSessionIdBase;
  const uint32_t id = kConnectionFlag | (slot << kSlotShift) | serial;
  record.id.store(id);
  return id;
}

bool MoveHeldDatagram(SharedState* state, Session& session, Connection& record) {
  if (session.held.count.load() <= 0 || !record.receive.buffer || record.state.load() != Closed) return false;
  const int32_t first = session.held.first;
  const plat::BlockHandle held = session.held.datagrams[first];
  if (!held) return false;
  int32_t count = 0;
  {
    BlockLock source(held);
    BlockLock target(record.receive.buffer);
    std::memcpy(&count, source.base(), sizeof count);
    // Both blocks are a receive buffer's size; bounded all the same.
    const int32_t room = record.receive.capacity - static_cast<int32_t>(sizeof count);
    if (count > room) count = room > 0 ? room : 0;
    std::memcpy(target.base(), &count, sizeof count);
    std::memcpy(target.data(), source.data(), static_cast<size_t>(count));
  }
  record.receive.length = count;
  record.peer = session.held.peers[first];
  record.peerLength = sizeof record.peer;
  session.held.first = (first + 1) % HeldDatagrams::kCapacity;
  session.held.count.fetch_sub(1);
  if (state && state->loggingOn.load())
    WriteTraceLine(state, "STEP 1: Received UDP data on connection number: ", record.number, false);
  TakeDatagram(record, RecordEvent::HeldDatagram);
  return true;
}

bool EndDispatch(Connection& connection) {
  Session& session = *connection.session;
  const bool ended = connection.dispatchOpen.exchange(0) != 0;
  if (!ended && session.isListening.load()) return false;
  if (ended) session.readyForDispatch = 1;
  int32_t value = session.dispatchCount.load();
  while (value > 0 && !session.dispatchCount.compare_exchange_weak(value, value - 1)) {
  }
  return ended;
}

ResolvedRecord ResolveRecordId(SharedState* state, uint32_t id) {
  ResolvedRecord record;
  if (!state || id == 0) return record;
  if (id >= kSessionIdBase && id < kSessionIdBase + kSessionCount) {
    record.session = &state->sessions[id - kSessionIdBase];
    return record;
  }
  if ((id & 0xC0000000u) != kConnectionFlag) return record;
  Connection* candidate = RecordOfSerial(state->sessions[(id >> kSlotShift) & 0x1F], id);
  // Its connection still: the id, and not ended.
  if (candidate && candidate->id.load() == id && candidate->state.load() != Closed) record.connection = candidate;
  return record;
}

}  // namespace frame
