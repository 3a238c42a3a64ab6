// NetServiceThread, AcceptCallback and ServiceClientCallback.
//
// The thread runs the discovery libraries' run loop in the library's
// private mode; both callbacks run on it, inside those runs. It ends when
// the session is closed (its own service.active), when the event handler
// detaches (discovery.runLoopActive, stopRequested), or when a step of its set-up
// fails; the session's close waits for it (listenerRunning) and so never
// touches the discovery objects, which are the thread's alone.
//
// The listening socket is the discovery library's: the layer borrows its
// system descriptor for the bind, the option, the port and the listen, and
// gives the borrowed handle up before the run loop starts. Each accepted
// connection is a system descriptor that the layer adopts, so that the
// record holds a socket of the layer, blocking like a plain server's.
#include "net/net_service.h"

#include <cstring>

#include "discovery/binding.h"
#include "frame/shared_state.h"
#include "net/listener.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace net {

namespace {

using namespace discovery;
using frame::Session;
using frame::SharedState;

constexpr SInt32 kInetFamily = 2;             // PF_INET
constexpr SInt32 kStreamType = 1;             // SOCK_STREAM
constexpr CFOptionFlags kAcceptCallBack = 2;  // kCFSocketAcceptCallBack
constexpr CFTimeInterval kRunSlice = 0.5;
constexpr CFIndex kRunHandledSource = 4;  // kCFRunLoopRunHandledSource
constexpr CFIndex kRunTimedOut = 3;       // kCFRunLoopRunTimedOut
constexpr uint32_t kIdlePauseMs = 10;

// The callbacks' information: the session, and the record the next
// connection is tried in first (the accept thread's round robin).
struct Server {
  Session* session;
  int32_t next = 0;
};

bool Running(const SharedState* state, const Session& session) {
  return state->discovery.runLoopActive.load() && session.service.active.load() && !state->stopRequested.load();
}

// Takes one connection the listening socket accepted. The descriptor is
// this callback's to keep or close: adopted, it is a socket of the layer,
// which closes it when no record takes it (or on any failure).
void AcceptCallback(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void* data, void* info) {
  if (type != kAcceptCallBack || !data || !info) return;
  const CFSocketNativeHandle native = *static_cast<const CFSocketNativeHandle*>(data);
  // -1 is none; 0 is a descriptor like any other.
  if (native < 0) return;
  auto* server = static_cast<Server*>(info);
  Session& session = *server->session;
  const plat::SocketHandle accepted = plat::AdoptNativeDescriptor(native);
  if (accepted == plat::kInvalidSocket) return;
  plat::SocketAddress peer;
  if (plat::GetPeerAddress(accepted, &peer) != 0) {
    plat::CloseSocket(accepted);
    return;
  }
  // A refused peer's request is never read, as on a plain server.
  const uint32_t allowed = session.allowedPeer;
  if (allowed != 0 && peer.address != allowed) {
    plat::CloseSocket(accepted);
    return;
  }
  (void)EnterAcceptedConnection(frame::sharedState.load(), session, 0, accepted, peer, &server->next);
}

// Records what the registration reported; nothing else reads it, and a
// failed registration does not stop the thread.
void ServiceClientCallback(CFNetServiceRef, CFStreamError* error, void* info) {
  auto* server = static_cast<Server*>(info);
  if (!server) return;
  const bool failed = error && error->error != 0;
  server->session->service.registered = failed ? 0 : 1;
  server->session->service.registrationFailed = failed ? 1 : 0;
}

// The objects the thread makes, released by Release alone.
struct Objects {
  CFSocketRef acceptSocket = nullptr;
  CFDataRef listenAddress = nullptr;
  CFRunLoopSourceRef acceptSource = nullptr;
  CFNetServiceRef netService = nullptr;
  bool scheduled = false;  // netService is on the run loop
};

// The listening socket bound to 0.0.0.0 on a port the system chooses and
// listening; the bound address into listenAddress. False on any failure.
bool Listen(const DiscoveryEntryPoints& cf, Session& session, Objects& objects, uint16_t* port) {
  const plat::SocketAddress any = plat::MakeSocketAddress(0, 0);
  objects.listenAddress = cf.CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&any), sizeof any);
  if (!objects.listenAddress || cf.CFDataGetLength(objects.listenAddress) < static_cast<CFIndex>(sizeof any))
    return false;
  const plat::SocketHandle borrowed = plat::BorrowNativeDescriptor(cf.CFSocketGetNative(objects.acceptSocket));
  if (borrowed == plat::kInvalidSocket) return false;
  plat::SocketAddress bound;
  std::memcpy(&bound, cf.CFDataGetBytePtr(objects.listenAddress), sizeof bound);
  (void)plat::SetSocketOption(borrowed, plat::SocketOption::ReuseAddress, 1);
  bool listening = plat::BindSocket(borrowed, bound) == 0 && plat::GetLocalAddress(borrowed, &bound) == 0;
  if (listening) {
    // The data holds the bound address from here on, port included.
    cf.CFRelease(objects.listenAddress);
    objects.listenAddress = cf.CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&bound), sizeof bound);
    listening = objects.listenAddress != nullptr;
  }
  if (listening) listening = plat::ListenSocket(borrowed, session.connectionCount) == 0;
  plat::CloseSocket(borrowed);
  *port = plat::PortOf(bound);
  return listening && *port != 0;
}

// The announcement of the session's domain, type and name with `port`,
// scheduled on the run loop and registered. False on any failure.
bool Announce(const DiscoveryEntryPoints& cf, Session& session, Objects& objects, Server& server, uint16_t port,
              CFRunLoopRef loop, CFStringRef mode) {
  CFStringRef domain = cf.CFStringCreateWithCString(nullptr, session.service.domain, kCFStringEncodingASCII);
  CFStringRef type = cf.CFStringCreateWithCString(nullptr, session.service.type, kCFStringEncodingASCII);
  CFStringRef name = cf.CFStringCreateWithCString(nullptr, session.service.name, kCFStringEncodingASCII);
  if (domain && type && name) objects.netService = cf.CFNetServiceCreate(nullptr, domain, type, name, port);
  for (CFStringRef text : {domain, type, name})
    if (text) cf.CFRelease(text);
  if (!objects.netService) return false;
  session.service.port = port;
  session.service.netService = objects.netService;
  session.service.runLoop = loop;
  CFNetServiceClientContext context{0, &server, nullptr, nullptr, nullptr};
  if (!cf.CFNetServiceSetClient(objects.netService, ServiceClientCallback, &context)) return false;
  cf.CFNetServiceScheduleWithRunLoop(objects.netService, loop, mode);
  objects.scheduled = true;
  CFStreamError error{};
  return cf.CFNetServiceRegisterWithOptions(objects.netService, 0, &error);
}

// Every object once, in the order that ends the callbacks first: the
// source, the announcement, then the socket (whose invalidation closes its
// descriptor; the accepted ones are the layer's by then).
void Release(const DiscoveryEntryPoints& cf, Session& session, Objects& objects, CFRunLoopRef loop, CFStringRef mode) {
  if (objects.acceptSource) {
    cf.CFRunLoopRemoveSource(loop, objects.acceptSource, mode);
    cf.CFRelease(objects.acceptSource);
  }
  if (objects.netService) {
    if (objects.scheduled) cf.CFNetServiceUnscheduleFromRunLoop(objects.netService, loop, mode);
    (void)cf.CFNetServiceSetClient(objects.netService, nullptr, nullptr);
    cf.CFNetServiceCancel(objects.netService);
    cf.CFRelease(objects.netService);
  }
  if (objects.acceptSocket) {
    cf.CFSocketInvalidate(objects.acceptSocket);
    cf.CFRelease(objects.acceptSocket);
  }
  if (objects.listenAddress) cf.CFRelease(objects.listenAddress);
  objects = Objects{};
  session.service.ForgetObjects();
}

}  // namespace

void NetServiceThread(void* argument) {
  Session& session = *static_cast<Session*>(argument);
  SharedState* state = frame::sharedState.load();
  const DiscoveryEntryPoints& cf = Cf();
  Server server{&session};
  Objects objects;
  if (session.connections.load() && DiscoveryBound() && state->discovery.runLoopMode) {
    CFRunLoopRef loop = cf.CFRunLoopGetCurrent();
    CFStringRef mode = state->discovery.runLoopMode;
    CFSocketContext context{0, &server, nullptr, nullptr, nullptr};
    objects.acceptSocket =
        cf.CFSocketCreate(nullptr, kInetFamily, kStreamType, 0, kAcceptCallBack, AcceptCallback, &context);
    session.service.acceptSocket = objects.acceptSocket;
    uint16_t port = 0;
    bool ready = objects.acceptSocket && Listen(cf, session, objects, &port);
    session.service.listenAddress = objects.listenAddress;
    if (ready) {
      objects.acceptSource = cf.CFSocketCreateRunLoopSource(nullptr, objects.acceptSocket, 0);
      session.service.acceptSource = objects.acceptSource;
      ready = objects.acceptSource != nullptr;
    }
    if (ready) {
      cf.CFRunLoopAddSource(loop, objects.acceptSource, mode);
      ready = Announce(cf, session, objects, server, port, loop, mode);
    }
    if (ready) {
      while (Running(state, session)) {
        const SInt32 outcome = cf.CFRunLoopRunInMode(mode, kRunSlice, true);
        // A run that neither handled a source nor waited out its slice
        // (nothing scheduled in the mode) would turn into a spin.
        if (outcome != kRunHandledSource && outcome != kRunTimedOut) plat::SleepMilliseconds(kIdlePauseMs);
      }
    }
    Release(cf, session, objects, loop, mode);
  }
  EndListenerThread(session, 0);
}

}  // namespace net
