// TCP.OpenServer and the listener threads: the accept thread of a TCP
// server, the datagram thread of a UDP server, and the blocking hook that
// lets the event handler's detach cancel their waits.
//
// A listener thread takes connections into the session's records only
// under closeLock and only while the session's socket is still the one it
// listens on (a close exchanges it under the same lock); on its way out it
// closes their sockets and frees nothing. Only the host's thread frees or
// replaces the records, after `listenerRunning` has dropped
// (net/connections.cpp). The detach waits for networkThreadCount; the
// command library's unload waits for it too and then joins every thread
// it started (frame/library_threads.h).
#include <cmath>
#include <cstring>
#include <string>

#include "frame/command_library.h"
#include "frame/host_values.h"
#include "frame/library_threads.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "net/commands.h"
#include "net/connections.h"
#include "net/listener.h"
#include "net/net_service.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "tls/session_tls.h"
#include "transfer/receive_thread.h"
#include "transfer/receive_workers.h"

namespace net {

namespace {

using namespace frame;

constexpr int32_t kBacklog = 200;
constexpr uint32_t kBusyPollMs = 10;
// The listeners wait for a record on the session's listenerWake, which
// every path that gives a record back sets; these bounds are only the
// fallback for a path that does not, and for a stop request: what a missed
// wake costs at most. A TCP record is free again only once its answer's
// send thread has ended, while its client may already be connecting anew,
// so the accept thread's bound is short.
constexpr uint32_t kFreeRecordPollMs = 1;
constexpr uint32_t kUdpRecordPollMs = kBusyPollMs;
// A peer that exhausts descriptors or buffers is waited out, not obeyed.
constexpr uint32_t kResourcePauseMs = 100;
// How long the unload waits to join the threads whose counts are down.
constexpr uint32_t kJoinBoundMs = 10000;

struct BindSentence {
  int32_t code;
  const char* sentence;
};
constexpr BindSentence kBindSentences[] = {
    {10014, "Bind failed! The namelen argument is too small (less than the size of a struct sockaddr)."},
    {10022, "Bind failed! The socket is already bound to an address."},
    {10036, "Bind failed! A blocking Windows Sockets operation is in progress."},
    {10038, "Bind failed! The descriptor is not a socket."},
    {10047, "Bind failed! The specified address family is not supported by this protocol."},
    {10048, "Bind failed! The specified address is already in use."},
    {10050, "Bind failed! The Windows Sockets implementation has detected that the network subsystem has failed."},
    {10055, "Bind failed! Not enough buffers available, too many connections."},
    {10093, "Bind failed! A successful WSAStartup must occur before using this function."},
};
constexpr const char* kBindOther = "Bind failed! Unmapped error code.";

const char* BindSentenceOf(int32_t code) {
  for (const BindSentence& row : kBindSentences)
    if (row.code == code) return row.sentence;
  return kBindOther;
}

// What a failed accept or datagram receive does to the listener thread.
enum class Next { GoOn, Pause, End };
struct ListenerFailure {
  int32_t code;
  const char16_t* caption;  // null: the error box
  const char* text;         // null: no message
  Next next;
};
constexpr const char* kNoticeText = "Normal shutdown in progress for socket bound to port number:  ";
constexpr ListenerFailure kListenerFailures[] = {
    // Cancelled by the blocking hook: the detach asks the thread to end
    // (see Decide), anything else goes on.
    {10004, u"Notice", kNoticeText, Next::GoOn},
    {10014, nullptr, "Accept fault.", Next::End},
    {10022, nullptr, "Not Listening..", Next::End},
    {10024, nullptr, "Queue empty.", Next::Pause},
    {10035, nullptr, "Would block.", Next::End},
    {10036, nullptr, "Accept in progress.", Next::GoOn},
    {10038, nullptr, "Not a valid socket.", Next::End},
    {10045, u"Shutdown", "This socket type is unsupported.", Next::End},
    {10050, nullptr, "The network is down.", Next::End},
    {10055, nullptr, "No buffer.", Next::Pause},
    {10093, nullptr, "WinSock initialization failed.", Next::End},
};

bool Logging(const SharedState* state) { return state && state->loggingOn.load(); }

Next Decide(SharedState* state, const Session& session, int32_t code) {
  const ListenerFailure* row = nullptr;
  for (const ListenerFailure& candidate : kListenerFailures)
    if (candidate.code == code) row = &candidate;
  if (row && row->text && Logging(state)) {
    if (!row->caption) {
      ShowErrorBox(row->text);
    } else {
      std::string text = row->text;
      if (row->code == plat::kInterrupted) text += std::to_string(session.localPort);
      plat::ShowMessageBox(hostWindow.load(), TextToUtf16(text.c_str()), row->caption);
    }
  }
  if (!row) return Next::End;
  if (row->code == plat::kInterrupted && state->stopRequested.load()) return Next::End;
  return row->next;
}

// Whether the thread still serves: the detach has not asked it to stop and
// its socket is still the session's.
bool StillServing(const SharedState* state, const Session& session, plat::SocketHandle listener) {
  return !state->stopRequested.load() && session.socket.load() == listener && session.connections.load();
}

// The next Closed record at or after `from` (wrapping), or -1. The record
// a handler procedure is serving is not free, though Closed, until the
// procedure returns; nor is a record whose connection lock someone holds: a
// command that holds it and found the record still its connection's keeps
// it so for as long as it holds the lock. Both are looked at after the
// state, so a Closed stored under the lock, or by the procedure's answer,
// is seen together with the lock or the procedure's mark.
int32_t FreeRecord(const Session& session, Connection* records, int32_t count, int32_t from) {
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = (from + k) % count;
    if (records[i].state.load() == Closed && session.servedRecord.load() != &records[i] &&
        records[i].lock.Holder() == 0)
      return i;
  }
  return -1;
}

bool Hook() {
  const bool dispatched = plat::DispatchThreadMessage();
  const SharedState* state = sharedState.load();
  if (state && state->stopRequested.load() && plat::CancelBlockingCall() == 0) return false;
  return dispatched;
}

// The listener's way out: its sockets closed, the session no longer
// listening, the counts lowered; nothing of the session or the block is
// touched after. The records are left for the host's thread to free: a
// listener that ends by itself (a fatal accept error) would otherwise free
// them under a dispatch in progress. The detach, which waits for this
// thread, waits for the data threads through it.
void EndListener(SharedState* state, Session& session, plat::SocketHandle listener) {
  StopListening(session, listener);
  if (state->stopRequested.load()) WaitForDataThreads(session);
  session.isListening = 0;
  // Before the counts: once the unload has seen them, no worker parks.
  transfer::ReceiveListenerEnded();
  NetworkThreadLeft(*state);
  // Last, after the block's count: a close that waited for this mark finds
  // every count of the listener down. The block outlives it, since it is
  // freed only once the command library has joined its threads.
  ListenerLeft(session);
}

}  // namespace

// The one way an accepted connection enters the session's records.
bool EnterAcceptedConnection(SharedState* state, Session& session, plat::SocketHandle listener,
                             plat::SocketHandle accepted, const plat::SocketAddress& peer, int32_t* next) {
  plat::ScopedLock guard(*closeLock);
  Connection* records = session.connections.load();
  const int32_t count = session.connectionRecords.load();
  const int32_t index = records && session.socket.load() == listener ? FreeRecord(session, records, count, *next) : -1;
  if (index < 0 || !MakeReceiveBuffer(records[index])) {
    plat::CloseSocket(accepted);
    return false;
  }
  Connection& record = records[index];
  // A request the event handler refused left its TLS object behind (the
  // handler cannot free it).
  if (record.tls.channel) tls::FreeTlsObject(record);
  (void)Accept(record, accepted, peer);
  // Written before the receive work starts, so the steps of a request
  // stand in the log in their order.
  if (Logging(state)) WriteTraceLine(state, "STEP 1: Accepted request on connection number: ", record.number, false);
  // Its receive work runs on a parked worker, or on a new one.
  *next = (index + 1) % count;
  if (transfer::StartReceiveWork(record)) return true;
  const plat::SocketHandle socket = record.socket.exchange(plat::kInvalidSocket);
  if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
  AbandonAccept(record);
  return false;
}

namespace {

void AcceptThread(void* argument) {
  Session& session = *static_cast<Session*>(argument);
  SharedState* state = sharedState.load();
  plat::SetBlockingHook(Hook);
  const plat::SocketHandle listener = session.socket.load();
  int32_t next = 0;
  while (StillServing(state, session, listener)) {
    bool anyFree = false;
    {
      plat::ScopedLock guard(*closeLock);
      Connection* records = session.connections.load();
      anyFree = records && FreeRecord(session, records, session.connectionRecords.load(), next) >= 0;
    }
    if (!anyFree) {
      // A record given back after the look above has set the event, so
      // this wait ends at once.
      (void)session.listenerWake.Wait(kFreeRecordPollMs);
      continue;
    }
    plat::SocketAddress peer;
    const plat::SocketHandle accepted = plat::AcceptSocket(listener, &peer);
    if (accepted == plat::kInvalidSocket) {
      const Next what = Decide(state, session, plat::LastSocketError());
      if (what == Next::End) break;
      if (what == Next::Pause) plat::SleepMilliseconds(kResourcePauseMs);
      continue;
    }
    // A refused peer's request is never read.
    const uint32_t allowed = session.allowedPeer;
    if (allowed != 0 && peer.address != allowed) {
      if (Logging(state))
        ShowErrorBox("Permission denied unexpected ip address from peer(Look at OpenServer 'remoteIP' field).");
      plat::CloseSocket(accepted);
      continue;
    }
    (void)EnterAcceptedConnection(state, session, listener, accepted, peer, &next);
  }
  plat::UnhookBlockingHook();
  EndListener(state, session, listener);
}

// The datagram is received into a buffer of the thread's own and copied
// into the record under closeLock, so the record is touched only while the
// session is still this thread's. While the record is being served, the
// next datagrams wait in the session's held ring, and main moves the oldest
// into the record as it gives the record back, serving it in the same pass
// (events/request_dispatch.cpp): under load the hand-over costs neither
// thread a wake-up a datagram. With the ring full this thread receives one
// more and waits with it for room.
void UdpServerThread(void* argument) {
  Session& session = *static_cast<Session*>(argument);
  SharedState* state = sharedState.load();
  plat::SetBlockingHook(Hook);
  const plat::SocketHandle listener = session.socket.load();
  constexpr int32_t kDatagramRoom = frame::kRecvBufferSize - 4;
  plat::BlockHandle scratch = plat::AllocBlock(frame::kRecvBufferSize);
  plat::BlockHandle held[HeldDatagrams::kCapacity] = {};
  bool made = true;
  for (plat::BlockHandle& block : held) made = made && (block = plat::AllocBlock(frame::kRecvBufferSize)) != nullptr;
  if (made) {
    plat::ScopedLock guard(session.held.lock);
    for (int32_t k = 0; k < HeldDatagrams::kCapacity; ++k) session.held.datagrams[k] = held[k];
    session.held.first = 0;
    session.held.count = 0;
  }
  bool holding = false;  // scratch holds a datagram not yet placed
  plat::SocketAddress from;
  int32_t count = 0;
  while (scratch && made && StillServing(state, session, listener)) {
    if (!holding) {
      {
        frame::BlockLock lock(scratch);
        count = plat::RecvFromSocket(listener, lock.data(), kDatagramRoom, 0, &from);
      }
      if (count < 0) {
        const int32_t code = plat::LastSocketError();
        if (code == plat::kMessageSize) {
          // A datagram longer than the buffer fills it: it is delivered cut
          // to the buffer's size, and the thread goes on.
          count = kDatagramRoom;
        } else {
          const Next what = Decide(state, session, code);
          if (what == Next::End) break;
          if (what == Next::Pause) plat::SleepMilliseconds(kResourcePauseMs);
          continue;
        }
      }
      holding = true;
    }
    Connection* records = session.connections.load();
    if (!records) break;
    bool delivered = false;
    {
      plat::ScopedLock guard(*closeLock);
      if (session.socket.load() != listener) break;
      Connection& record = records[0];
      if (!MakeReceiveBuffer(record)) {
        holding = false;  // the datagram is lost; the next may find memory
        continue;
      }
      plat::ScopedLock heldGuard(session.held.lock);
      // The oldest datagram goes into the record first: this one only when
      // none is held. Main turns the record Closed without this lock, so
      // the state is read once, and a datagram put in the ring is moved
      // below should the record have come back meanwhile (main may have
      // looked at the ring before it was there).
      if (record.state.load() == Closed && session.held.count.load() == 0) {
        {
          frame::BlockLock source(scratch);
          frame::BlockLock target(record.receive.buffer);
          std::memcpy(target.base(), &count, sizeof count);
          // A full datagram fills the buffer to its end: the delivery copies
          // it out and terminates the copy, nothing is written behind it here.
          std::memcpy(target.data(), source.data(), static_cast<size_t>(count));
        }
        record.receive.length = count;
        record.peer = from;
        record.peerLength = sizeof record.peer;
        if (Logging(state))
          WriteTraceLine(state, "STEP 1: Received UDP data on connection number: ", record.number, false);
        TakeDatagram(record, frame::RecordEvent::Datagram);
        delivered = true;
        holding = false;
      } else if (session.held.count.load() < HeldDatagrams::kCapacity) {
        const int32_t last = (session.held.first + session.held.count.load()) % HeldDatagrams::kCapacity;
        {
          frame::BlockLock source(scratch);
          frame::BlockLock target(session.held.datagrams[last]);
          std::memcpy(target.base(), &count, sizeof count);
          std::memcpy(target.data(), source.data(), static_cast<size_t>(count));
        }
        session.held.peers[last] = from;
        session.held.count.fetch_add(1);
        holding = false;
      }
      if (frame::MoveHeldDatagram(state, session, record)) delivered = true;
    }
    if (delivered) frame::PostDataWaiting(state);
    // Room is made by main's give-back, which sets the event.
    if (holding) (void)session.listenerWake.Wait(kUdpRecordPollMs);
  }
  if (made) {
    plat::ScopedLock guard(session.held.lock);
    // Datagrams still held go with the socket's queue. Only this thread's
    // ring: a later listener of the session may have put its own in place.
    if (session.held.datagrams[0] == held[0]) {
      for (plat::BlockHandle& block : session.held.datagrams) block = nullptr;
      session.held.count = 0;
    }
  }
  for (plat::BlockHandle block : held) plat::FreeBlock(block);
  plat::FreeBlock(scratch);
  plat::UnhookBlockingHook();
  EndListener(state, session, listener);
}

// An IP number: the four address bytes in network order read as one
// little-endian number.
uint32_t IpNumberOf(double number) {
  if (!std::isfinite(number)) return 0;
  const double whole = std::trunc(number);
  if (whole >= 9.2e18 || whole <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

struct ServerParams {
  int32_t listeners = 0;
  uint16_t localPort = 0;
  uint32_t allowedPeer = 0;
  int32_t allowedPeerPort = 0;
};

// Every check before anything is stored, so a refused call leaves the
// session as it was.
ReturnCode CheckServer(const Session& session, int count, ServerParams* params) {
  const bool netService = session.isNetService.load() != 0;
  const bool udp = session.isUdpServer.load() != 0;
  if (netService && count < 9) return kBadParameter;
  if (udp && count < 4) return kBadParameter;
  if (session.handlerCount == 0) return kWrongSessionKind;
  if (session.tls.enabled.load() && !session.tls.ready.load()) return kNoTlsIdentity;
  // Its records belong to the running listener.
  if (session.isListening.load() || session.listenerRunning.load()) return kWrongSessionKind;
  params->listeners = udp ? 1 : GetParamInt(ParamRef(2));
  params->localPort = netService ? 0 : static_cast<uint16_t>(GetParamInt(ParamRef(3)) & 0xFFFF);
  if (params->listeners < 1) return kBadParameter;
  if (!netService && params->localPort == 0) return kBadParameter;
  if (count >= 4) params->allowedPeer = IpNumberOf(GetParamNumber(ParamRef(4)));
  if (udp && params->allowedPeer == 0) return kBadParameter;
  if (count >= 5) params->allowedPeerPort = GetParamInt(ParamRef(5));
  return kDone;
}

void ReportBindFailure(SharedState* state, const Session& session, int32_t code) {
  const char* sentence = BindSentenceOf(code);
  if (Logging(state)) ShowErrorBox(sentence);
  if (session.errorFieldRef != 0) {
    SetParamLong(session.errorFieldRef, code);
    if (session.errorTextFieldRef != 0) SetParamText(session.errorTextFieldRef, sentence);
  }
}

}  // namespace

ReturnCode OpenServerCommand() {
  const int count = GetParamCount();
  if (count < 3) return kBadParameter;
  const int32_t id = GetParamInt(ParamRef(1));
  if (id == 0) return kNoSuchRecord;
  SharedState* state = sharedState.load();
  Session* session = ResolveRecordId(state, static_cast<uint32_t>(id)).session;
  if (!session) return kNoSuchRecord;
  ServerParams params;
  if (const ReturnCode refused = CheckServer(*session, count, &params); refused != kDone) return refused;

  char domain[256] = {}, serviceType[256] = {}, serviceName[256] = {};
  if (count >= 7) {
    GetParamText(ParamRef(7), 255, domain);
    GetParamText(ParamRef(8), 255, serviceType);
    GetParamText(ParamRef(9), 255, serviceName);
    if (!serviceType[0] || !serviceName[0]) return kBadParameter;
  }
  session->allowedPeer = params.allowedPeer;
  session->allowedPeerPort = params.allowedPeerPort;
  session->localPort = params.localPort;
  if (count >= 6) GetParamHostText(ParamRef(6), 100, session->stopProcedure);
  if (count >= 7) {
    CopyText(session->service.domain, sizeof session->service.domain, domain);
    CopyText(session->service.type, sizeof session->service.type, serviceType);
    CopyText(session->service.name, sizeof session->service.name, serviceName);
  }
  if (MakeConnections(*session, params.listeners) != kDone) return kNoMemory;
  session->connectionCount = params.listeners;
  // A request left dispatched on the old records (their listener ended
  // while it was served) must not hold up the new ones.
  session->dispatchCount = 0;
  session->readyForDispatch = 1;
  transfer::RefreshRequestLimit();

  if (session->isNetService.load()) {
    // Its thread makes its own listening socket through the discovery
    // libraries and announces it; a failure there leaves the session
    // listening without an announcement.
    session->isListening = 1;
    session->service.active = 1;
    if (!StartListenerThread(*session)) {
      session->service.active = 0;
      CloseAllConnections(*session);
      session->isListening = 0;
      return kNetworkFailed;
    }
    return kDone;
  }
  // A session whose listener was closed gets a socket of its kind again.
  if (session->socket.load() == 0) {
    const plat::SocketHandle socket =
        plat::OpenSocket(session->isUdpServer.load() ? plat::SocketType::Datagram : plat::SocketType::Stream);
    if (socket == plat::kInvalidSocket) return kNetworkFailed;
    session->socket = socket;
  }
  const plat::SocketHandle socket = session->socket.load();
  if (plat::BindSocket(socket, plat::MakeSocketAddress(0, session->localPort)) != 0) {
    ReportBindFailure(state, *session, plat::LastSocketError());
    return kNetworkFailed;
  }
  if (!session->isUdpServer.load() && plat::ListenSocket(socket, kBacklog) != 0) {
    if (Logging(state)) ShowErrorBox("Socket listen failed in TCP.OpenServer.");
    // Bound now, the socket could never be bound again: the next
    // TCP.OpenServer starts from a fresh one.
    {
      plat::ScopedLock guard(*closeLock);
      if (session->socket.exchange(0) != 0) plat::CloseSocket(socket);
    }
    return kNetworkFailed;
  }
  session->isListening = 1;
  if (!StartListenerThread(*session)) {
    // Clients would wait in the queue of a listener nobody accepts from.
    CloseAllConnections(*session);
    session->isListening = 0;
    return kNetworkFailed;
  }
  return kDone;
}

bool StartListenerThread(Session& session) {
  SharedState* state = sharedState.load();
  session.listenerRunning = 1;
  transfer::ReceiveListenerStarted();
  IncrementCounter(state->networkThreadCount);
  // The session is the thread's from here until it lowers the counts.
  void (*thread)(void*) = session.isNetService.load()  ? NetServiceThread
                          : session.isUdpServer.load() ? UdpServerThread
                                                       : AcceptThread;
  if (frame::StartLibraryThread(thread, &session)) return true;
  ListenerLeft(session);
  transfer::ReceiveListenerEnded();
  NetworkThreadLeft(*state);
  if (Logging(state)) ShowErrorBox("Create NetConnection Thread Failed");
  return false;
}

void EndListenerThread(Session& session, plat::SocketHandle listener) {
  EndListener(sharedState.load(), session, listener);
}

void CloseEverySession(SharedState* state) {
  for (int i = 0; i < kSessionCount; ++i) CloseAllConnections(state->sessions[i]);
  WaitForNetworkThreads(*state);
  // The last listener to leave has told the parked receive workers to end,
  // and none parks without a listener; told again here, so that the join
  // never waits out an idle time.
  transfer::EndParkedReceiveWorkers();
  // The counts are lowered a few instructions before each thread leaves
  // the library's code; the joins wait for those too, so nothing runs in
  // the library once it is unmapped. Every thread has given up its records
  // by now, so the bound is never the normal way out.
  if (!frame::JoinLibraryThreads(kJoinBoundMs) && Logging(state))
    ShowErrorBox("A thread of the library did not end before the unload.");
}

}  // namespace net
