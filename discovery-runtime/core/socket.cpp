// CFSocket: a native socket with callouts through run-loop sources. An
// accepting socket hands each accepted connection to its callout; read
// callouts say that the socket has bytes.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

namespace {

class Socket;

class Socket final : public Object, public SourceClient {
 public:
  Socket(int native, CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context)
      : Object(kTypeSocket), native_(native), callBackTypes_(callBackTypes), callout_(callout) {
    if (context != nullptr) {
      context_ = *context;
      if (context_.retain != nullptr && context_.info != nullptr)
        context_.info = const_cast<void*>(context_.retain(context_.info));
    }
    // An accepting socket must not block when poll said "ready" but the
    // client went away before the accept.
    if ((callBackTypes_ & kCFSocketAcceptCallBack) != 0) {
      int flags = fcntl(native_, F_GETFL);
      if (flags >= 0) fcntl(native_, F_SETFL, flags | O_NONBLOCK);
    }
  }
  ~Socket() override {
    Invalidate();
    if (context_.release != nullptr && context_.info != nullptr) context_.release(context_.info);
  }

  Object* SourceObject() override { return this; }

  void SourcePrepare(int* descriptor, short* events) override {
    std::lock_guard<std::mutex> lock(mu_);
    *descriptor = valid_ ? native_ : -1;
    *events = valid_ && (callBackTypes_ & (kCFSocketAcceptCallBack | kCFSocketReadCallBack)) != 0 ? POLLIN : 0;
  }

  bool SourcePerform(short readyEvents) override {
    if ((readyEvents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    int native;
    CFOptionFlags types;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!valid_) return false;
      native = native_;
      types = callBackTypes_;
    }
    auto self = reinterpret_cast<CFSocketRef>(static_cast<Object*>(this));
    if ((types & kCFSocketAcceptCallBack) != 0) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      int accepted = accept4(native, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (accepted < 0) return false;
      if (callout_ == nullptr) {
        close(accepted);
        return false;
      }
      CFDataRef address = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&peer), peerLength);
      CFSocketNativeHandle handle = accepted;
      callout_(self, kCFSocketAcceptCallBack, address, &handle, context_.info);
      CFRelease(address);
      return true;
    }
    if (callout_ == nullptr) return false;
    callout_(self, kCFSocketReadCallBack, nullptr, nullptr, context_.info);
    return true;
  }

  Source* MakeSource(CFIndex order) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!valid_) return nullptr;
    auto* source = new ClientSource(this, order);
    source->Retain();
    sources_.push_back(source);
    return source;
  }

  void Invalidate() {
    std::vector<ClientSource*> sources;
    int toClose = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!valid_) return;
      valid_ = false;
      sources.swap(sources_);
    }
    // After Disconnect no callout of this socket runs any more (one running
    // on this very thread finishes on its own).
    for (ClientSource* source : sources) {
      source->Disconnect();
      source->RemoveFromAllLoops();
      source->Release();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if ((flags_ & kCFSocketCloseOnInvalidate) != 0) toClose = native_;
      native_ = -1;
    }
    if (toClose >= 0) close(toClose);
  }

  int native() {
    std::lock_guard<std::mutex> lock(mu_);
    return native_;
  }
  bool valid() {
    std::lock_guard<std::mutex> lock(mu_);
    return valid_;
  }
  void SetFlags(CFOptionFlags flags) {
    std::lock_guard<std::mutex> lock(mu_);
    flags_ = flags;
  }
  CFOptionFlags flags() {
    std::lock_guard<std::mutex> lock(mu_);
    return flags_;
  }

 private:
  std::mutex mu_;
  int native_;
  bool valid_ = true;
  CFOptionFlags flags_ = kCFSocketCloseOnInvalidate;
  const CFOptionFlags callBackTypes_;
  const CFSocketCallBack callout_;
  CFSocketContext context_{};
  std::vector<ClientSource*> sources_;  // retained until invalidation
};

Socket* SocketOf(CFSocketRef ref) { return As<Socket>(ref, kTypeSocket); }

CFDataRef CopyName(CFSocketRef ref, bool peer) {
  Socket* socket = SocketOf(ref);
  if (socket == nullptr) return nullptr;
  int native = socket->native();
  if (native < 0) return nullptr;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int rc = peer ? getpeername(native, reinterpret_cast<sockaddr*>(&address), &length)
                : getsockname(native, reinterpret_cast<sockaddr*>(&address), &length);
  if (rc != 0) return nullptr;
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&address), length);
}

}  // namespace

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFTypeID CFSocketGetTypeID(void) { return kTypeSocket; }

CFSocketRef CFSocketCreate(CFAllocatorRef, SInt32 protocolFamily, SInt32 socketType, SInt32 protocol,
                           CFOptionFlags callBackTypes, CFSocketCallBack callout, const CFSocketContext* context) {
  int family = protocolFamily > 0 ? protocolFamily : AF_INET;
  int type = socketType > 0 ? socketType : SOCK_STREAM;
  int native = socket(family, type | SOCK_CLOEXEC, protocol);
  if (native < 0) return nullptr;
  return reinterpret_cast<CFSocketRef>(static_cast<Object*>(new Socket(native, callBackTypes, callout, context)));
}

CFSocketRef CFSocketCreateWithNative(CFAllocatorRef, CFSocketNativeHandle native, CFOptionFlags callBackTypes,
                                     CFSocketCallBack callout, const CFSocketContext* context) {
  if (native < 0) return nullptr;
  return reinterpret_cast<CFSocketRef>(static_cast<Object*>(new Socket(native, callBackTypes, callout, context)));
}

CFSocketNativeHandle CFSocketGetNative(CFSocketRef ref) {
  Socket* socket = SocketOf(ref);
  return socket != nullptr ? socket->native() : -1;
}

CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef, CFSocketRef ref, CFIndex order) {
  Socket* socket = SocketOf(ref);
  if (socket == nullptr) return nullptr;
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<Object*>(socket->MakeSource(order)));
}

CFDataRef CFSocketCopyAddress(CFSocketRef ref) { return CopyName(ref, false); }
CFDataRef CFSocketCopyPeerAddress(CFSocketRef ref) { return CopyName(ref, true); }

void CFSocketSetSocketFlags(CFSocketRef ref, CFOptionFlags flags) {
  if (Socket* socket = SocketOf(ref)) socket->SetFlags(flags);
}

CFOptionFlags CFSocketGetSocketFlags(CFSocketRef ref) {
  Socket* socket = SocketOf(ref);
  return socket != nullptr ? socket->flags() : 0;
}

void CFSocketInvalidate(CFSocketRef ref) {
  if (Socket* socket = SocketOf(ref)) socket->Invalidate();
}

Boolean CFSocketIsValid(CFSocketRef ref) {
  Socket* socket = SocketOf(ref);
  return socket != nullptr && socket->valid();
}

}  // extern "C"
