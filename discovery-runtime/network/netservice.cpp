// CFNetService, CFNetServiceBrowser, CFHost and the stream pairs to them.
// Engine events arrive on the engine's thread; each object queues them and
// signals its run-loop source, so clients are called on the threads whose
// run loops hold the object. Objects made by browsing hold no reference to
// their browser: they stay usable as long as somebody retains them.
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

#include "discovery-runtime/core/internal.h"
#include "discovery-runtime/network/engine.h"

using cfrt::As;
using cfrt::ClientSource;
using cfrt::Object;
using cfrt::Ref;
using cfrt::RunLoop;
using cfrt::String;

namespace cfnet {

namespace {

// How long a registration without a client waits for its outcome, and a
// stream to a service that was never resolved waits for its address.
constexpr double kSyncRegisterSeconds = 5.0;
constexpr double kStreamResolveSeconds = 5.0;

template <class R>
R Out(Object* object) {
  return reinterpret_cast<R>(object);
}

String* StringOf(CFStringRef ref) { return As<String>(ref, cfrt::kTypeString); }
RunLoop* LoopOf(CFRunLoopRef ref) { return As<RunLoop>(ref, cfrt::kTypeRunLoop); }

String* NewString(const std::string& utf8) {
  String* s = cfrt::StringFromUtf8(utf8);
  return s != nullptr ? s : new String(std::u16string());
}

CFDataRef AddressData(uint32_t addressNetworkOrder, uint16_t portHostOrder) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(portHostOrder);
  address.sin_addr.s_addr = addressNetworkOrder;
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&address), sizeof address);
}

// Sets a net-services error, when the caller asked for one, and fails.
bool Fail(CFStreamError* error, int32_t code) {
  if (error != nullptr) *error = CFStreamError{kCFStreamErrorDomainNetServices, code};
  return false;
}

// A client context copied with its info retained.
struct ClientContext {
  void* callback = nullptr;
  CFNetServiceClientContext context{};

  void Set(void* newCallback, const CFNetServiceClientContext* newContext) {
    Clear();
    callback = newCallback;
    if (newCallback != nullptr && newContext != nullptr) {
      context = *newContext;
      if (context.retain != nullptr && context.info != nullptr) context.info = context.retain(context.info);
    }
  }
  void Clear() {
    if (context.release != nullptr && context.info != nullptr) context.release(context.info);
    context = CFNetServiceClientContext{};
    callback = nullptr;
  }
};

}  // namespace

// What a service and a browser share. The engine's events for the object
// queue under mu_; the object's one source hands them to the client, one at
// a time, in every loop and mode the object is scheduled in. callout_ is
// held while they are handed on, so that whoever replaces or removes the
// client waits for a callout in progress (lock order: callout_, then mu_).
// A derived destructor disconnects the source before its own members go.
class EngineClient : public Object, public cfrt::SourceClient {
 public:
  Object* SourceObject() override { return this; }

  bool SourcePerform(short) override {
    std::lock_guard<std::recursive_mutex> callout(callout_);
    bool called = false;
    for (;;) {
      Delivery next;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (events_.empty() || !DeliversLocked()) break;
        next.event = std::move(events_.front());
        events_.pop_front();
        next.callback = client_.callback;
        next.info = client_.context.info;
        next.moreComing = !events_.empty() || ExpectsMoreLocked();
      }
      if (Deliver(next)) called = true;
    }
    return called;
  }

  // A newly scheduled object looks for work at once.
  void Schedule(RunLoop* loop, const String* mode) {
    if (loop == nullptr || mode == nullptr) return;
    loop->Add(source_.get(), mode);
    source_->Signal();
  }
  void Unschedule(RunLoop* loop, const String* mode) {
    if (loop != nullptr && mode != nullptr) loop->Remove(source_.get(), mode);
  }

 protected:
  explicit EngineClient(CFTypeID type) : Object(type), source_(new ClientSource(this)) {}

  // One queued event with the client as it was when the event was taken.
  struct Delivery {
    EngineEvent event;
    void* callback = nullptr;
    void* info = nullptr;
    bool moreComing = false;  // events still wait, or the engine has more to say
  };
  // Under mu_: whether queued events may still reach the client.
  virtual bool DeliversLocked() { return true; }
  // Under mu_: whether the engine is still to give its first complete answer.
  virtual bool ExpectsMoreLocked() { return false; }
  // Under callout_, not mu_: acts on the event; true when a client callout ran.
  virtual bool Deliver(const Delivery& next) = 0;

  std::recursive_mutex callout_;
  std::mutex mu_;
  Ref<ClientSource> source_;
  ClientContext client_;            // guarded by mu_
  std::deque<EngineEvent> events_;  // guarded by mu_
};

class NetService final : public EngineClient {
 public:
  NetService(const std::string& domain, const std::string& type, const std::string& name, int32_t port)
      : EngineClient(cfrt::kTypeNetService),
        domain_(NewString(NormalDomain(domain))),
        type_(NewString(NormalType(type))),
        name_(NewString(name)),
        port_(port),
        addressing_(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks)) {}

  ~NetService() override {
    Cancel();
    source_->Disconnect();
    source_->RemoveFromAllLoops();
    std::lock_guard<std::mutex> lock(mu_);
    client_.Clear();
    CFRelease(addressing_);
  }

  // The engine's view of this service.
  ServiceKey Key() {
    std::lock_guard<std::mutex> lock(mu_);
    return ServiceKey{name_->Utf8(), type_->Utf8(), domain_->Utf8()};
  }

  bool SetClient(void* callback, const CFNetServiceClientContext* context) {
    // Waits for a callout on another thread: after removing the client no
    // callout of the old client runs.
    std::lock_guard<std::recursive_mutex> callout(callout_);
    std::lock_guard<std::mutex> lock(mu_);
    client_.Set(callback, context);
    return true;
  }

  bool Register(CFStreamError* error) {
    ServiceKey key = Key();
    bool hasClient;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (registration_ != 0 || resolution_ != 0) return Fail(error, kCFNetServicesErrorInProgress);
      if (port_ <= 0 || port_ > 65535 || key.name.empty() || key.type.empty())
        return Fail(error, kCFNetServicesErrorBadArgument);
      hasClient = client_.callback != nullptr;
      registerOutcome_ = 0;
    }
    OperationId op = TheEngine().Register(key, static_cast<uint16_t>(port_), [this](const EngineEvent& event) {
      std::lock_guard<std::mutex> lock(mu_);
      if (event.kind == EngineEvent::Kind::Registered) {
        registerOutcome_ = 1;
        registeredName_ = event.service.name;
      } else if (event.kind == EngineEvent::Kind::RegisterFailed) {
        registerOutcome_ = -1;
        registerError_ = event.error;
      }
      events_.push_back(event);
      source_->Signal();
      changed_.notify_all();
    });
    if (op == 0) return Fail(error, kCFNetServicesErrorUnknown);
    std::unique_lock<std::mutex> lock(mu_);
    registration_ = op;
    if (hasClient) return true;
    // Without a client the caller learns the outcome here, within a bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSyncRegisterSeconds);
    changed_.wait_until(lock, deadline, [this] { return registerOutcome_ != 0; });
    if (registerOutcome_ == 1) {
      name_ = Ref<String>(NewString(registeredName_));
      return true;
    }
    return Fail(error, registerOutcome_ == -1 ? registerError_ : kCFNetServicesErrorTimeout);
  }

  bool Resolve(double timeout, CFStreamError* error) {
    ServiceKey key = Key();
    bool hasClient;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (registration_ != 0 || resolution_ != 0) return Fail(error, kCFNetServicesErrorInProgress);
      hasClient = client_.callback != nullptr;
    }
    if (!hasClient && !(timeout > 0)) {
      // A zero time-out answers from what browsing learned, at once.
      std::optional<Resolution> learned;
      {
        std::lock_guard<std::mutex> lock(mu_);
        learned = learned_;
      }
      if (learned && !learned->addresses.empty()) {
        Apply(*learned);
        return true;
      }
      return Fail(error, kCFNetServicesErrorTimeout);
    }
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mu_);
      generation = ++resolveGeneration_;
      resolveOutcome_ = 0;
    }
    OperationId op = TheEngine().Resolve(key, [this, generation, hasClient](const EngineEvent& event) {
      std::lock_guard<std::mutex> lock(mu_);
      if (generation != resolveGeneration_ || resolveOutcome_ != 0) return;
      if (event.kind == EngineEvent::Kind::Resolved) {
        resolveOutcome_ = 1;
        resolved_ = event.resolution;
      } else if (event.kind == EngineEvent::Kind::ResolveFailed) {
        resolveOutcome_ = -1;
        resolveError_ = event.error;
      } else {
        return;
      }
      if (hasClient) {
        events_.push_back(event);
        source_->Signal();
      }
      changed_.notify_all();
    });
    if (op == 0) return Fail(error, kCFNetServicesErrorUnknown);
    if (hasClient) {
      std::lock_guard<std::mutex> lock(mu_);
      resolution_ = op;
      return true;
    }
    int outcome;
    Resolution result;
    int32_t failure;
    {
      std::unique_lock<std::mutex> lock(mu_);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(timeout, 3600.0));
      changed_.wait_until(lock, deadline, [this] { return resolveOutcome_ != 0; });
      outcome = resolveOutcome_;
      result = resolved_;
      failure = resolveError_;
      ++resolveGeneration_;  // later answers of this operation are not ours
    }
    TheEngine().Cancel(op);
    if (outcome == 1) {
      Apply(result);
      return true;
    }
    std::optional<Resolution> learned;
    {
      std::lock_guard<std::mutex> lock(mu_);
      learned = learned_;
    }
    if (learned && !learned->addresses.empty()) {
      Apply(*learned);
      return true;
    }
    return Fail(error, outcome == -1 ? failure : kCFNetServicesErrorTimeout);
  }

  void Cancel() {
    OperationId registration;
    OperationId resolution;
    {
      std::lock_guard<std::mutex> lock(mu_);
      registration = registration_;
      resolution = resolution_;
      registration_ = 0;
      resolution_ = 0;
      ++resolveGeneration_;
    }
    if (registration != 0) TheEngine().Cancel(registration);
    if (resolution != 0) TheEngine().Cancel(resolution);
    std::lock_guard<std::recursive_mutex> callout(callout_);
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

  void Learn(const Resolution& resolution, bool complete) {
    std::lock_guard<std::mutex> lock(mu_);
    if (complete || !resolution.addresses.empty()) learned_ = resolution;
  }

  CFStringRef Domain() { return Locked(domain_); }
  CFStringRef Type() { return Locked(type_); }
  CFStringRef Name() { return Locked(name_); }
  int32_t Port() {
    std::lock_guard<std::mutex> lock(mu_);
    return port_;
  }
  CFStringRef TargetHost() {
    std::lock_guard<std::mutex> lock(mu_);
    return targetHost_ ? Out<CFStringRef>(targetHost_.get()) : nullptr;
  }
  CFArrayRef Addressing() {
    std::lock_guard<std::mutex> lock(mu_);
    return CFArrayGetCount(addressing_) > 0 ? addressing_ : nullptr;
  }

  // The first IPv4 address with the port, for a stream to this service.
  bool FirstAddress(sockaddr_storage* address, socklen_t* length) {
    std::lock_guard<std::mutex> lock(mu_);
    for (CFIndex i = 0; i < CFArrayGetCount(addressing_); ++i) {
      auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addressing_, i));
      if (CFDataGetLength(data) < static_cast<CFIndex>(sizeof(sockaddr_in))) continue;
      std::memcpy(address, CFDataGetBytePtr(data), sizeof(sockaddr_in));
      if (address->ss_family != AF_INET) continue;
      *length = sizeof(sockaddr_in);
      return true;
    }
    return false;
  }

 private:
  bool Deliver(const Delivery& next) override {
    const EngineEvent& event = next.event;
    CFStreamError error{0, 0};
    switch (event.kind) {
      case EngineEvent::Kind::Registered:
        SetName(event.service.name);
        break;
      case EngineEvent::Kind::Resolved:
        Apply(event.resolution);
        break;
      case EngineEvent::Kind::RegisterFailed:
      case EngineEvent::Kind::ResolveFailed:
        error = CFStreamError{kCFStreamErrorDomainNetServices, event.error};
        break;
      default:
        return false;
    }
    if (next.callback == nullptr) return false;
    reinterpret_cast<CFNetServiceClientCallBack>(next.callback)(Out<CFNetServiceRef>(this), &error, next.info);
    return true;
  }

  CFStringRef Locked(const Ref<String>& value) {
    std::lock_guard<std::mutex> lock(mu_);
    return Out<CFStringRef>(value.get());
  }

  void SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (name_->Utf8() != name) {
      // The old name object stays alive while a caller may still hold it.
      retiredNames_.push_back(name_);
      name_ = Ref<String>(NewString(name));
    }
  }

  // The caller's arrays stay the same object: a pointer from
  // CFNetServiceGetAddressing sees the new addresses.
  void Apply(const Resolution& resolution) {
    std::lock_guard<std::mutex> lock(mu_);
    CFArrayRemoveAllValues(addressing_);
    for (uint32_t address : resolution.addresses) {
      CFDataRef data = AddressData(address, resolution.port);
      CFArrayAppendValue(addressing_, data);
      CFRelease(data);
    }
    if (!resolution.host.empty()) {
      if (targetHost_) retiredNames_.push_back(targetHost_);
      targetHost_ = Ref<String>(NewString(resolution.host));
    }
    if (port_ <= 0) port_ = resolution.port;
  }

  std::condition_variable changed_;
  Ref<String> domain_;
  Ref<String> type_;
  Ref<String> name_;
  int32_t port_;
  Ref<String> targetHost_;
  std::vector<Ref<String>> retiredNames_;
  CFMutableArrayRef addressing_;
  OperationId registration_ = 0;
  OperationId resolution_ = 0;
  int registerOutcome_ = 0;
  int32_t registerError_ = 0;
  std::string registeredName_;
  uint64_t resolveGeneration_ = 0;
  int resolveOutcome_ = 0;
  int32_t resolveError_ = 0;
  Resolution resolved_;
  std::optional<Resolution> learned_;
};

class Browser final : public EngineClient {
 public:
  Browser(void* callback, const CFNetServiceClientContext* context) : EngineClient(cfrt::kTypeNetServiceBrowser) {
    client_.Set(callback, context);
  }
  ~Browser() override {
    Invalidate();
    source_->Disconnect();
  }

  bool Search(const std::string& domain, const std::string& type, CFStreamError* error) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (invalid_ || search_ != 0) return Fail(error, kCFNetServicesErrorInProgress);
      allForNow_ = false;
    }
    if (NormalType(type).empty()) return Fail(error, kCFNetServicesErrorBadArgument);
    OperationId op = TheEngine().Browse(NormalType(type), NormalDomain(domain), [this](const EngineEvent& event) {
      std::lock_guard<std::mutex> lock(mu_);
      if (event.kind == EngineEvent::Kind::AllForNow) {
        allForNow_ = true;
      } else if (event.kind == EngineEvent::Kind::Found || event.kind == EngineEvent::Kind::Removed) {
        events_.push_back(event);
      }
      source_->Signal();
    });
    if (op == 0) return Fail(error, kCFNetServicesErrorUnknown);
    std::lock_guard<std::mutex> lock(mu_);
    search_ = op;
    return true;
  }

  void Stop() {
    OperationId op;
    {
      std::lock_guard<std::mutex> lock(mu_);
      op = search_;
      search_ = 0;
    }
    if (op != 0) TheEngine().Cancel(op);
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }

  void Invalidate() {
    Stop();
    source_->RemoveFromAllLoops();
    std::lock_guard<std::recursive_mutex> callout(callout_);
    std::lock_guard<std::mutex> lock(mu_);
    invalid_ = true;
    client_.Clear();
  }

 private:
  bool DeliversLocked() override { return !invalid_; }
  // The browser is still to hear the engine's first complete answer.
  bool ExpectsMoreLocked() override { return !allForNow_; }

  bool Deliver(const Delivery& next) override {
    if (next.callback == nullptr) return false;
    const EngineEvent& event = next.event;
    CFOptionFlags flags = next.moreComing ? kCFNetServiceFlagMoreComing : 0;
    if (event.kind == EngineEvent::Kind::Removed) flags |= kCFNetServiceFlagRemove;
    auto* service = new NetService(event.service.domain, event.service.type, event.service.name, 0);
    if (event.kind == EngineEvent::Kind::Found) service->Learn(event.resolution, event.resolved);
    CFStreamError error{0, 0};
    reinterpret_cast<CFNetServiceBrowserClientCallBack>(next.callback)(
        Out<CFNetServiceBrowserRef>(this), flags, static_cast<Object*>(service), &error, next.info);
    service->Release();
    return true;
  }

  OperationId search_ = 0;
  bool allForNow_ = false;
  bool invalid_ = false;
};

class Host final : public Object {
 public:
  explicit Host(CFDataRef address) : Object(cfrt::kTypeHost), address_(CFRetain(address)) {}
  ~Host() override { CFRelease(address_); }
  CFDataRef address() const { return static_cast<CFDataRef>(address_); }

 private:
  CFTypeRef address_;
};

std::string NormalDomain(const std::string& domain) {
  if (domain.empty() || domain == "local") return "local.";
  return domain.back() == '.' ? domain : domain + ".";
}

std::string NormalType(const std::string& type) {
  std::string t = type;
  while (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

}  // namespace cfnet

using namespace cfnet;

namespace {

NetService* ServiceOf(CFNetServiceRef ref) { return As<NetService>(ref, cfrt::kTypeNetService); }
Browser* BrowserOf(CFNetServiceBrowserRef ref) { return As<Browser>(ref, cfrt::kTypeNetServiceBrowser); }

// Services and browsers are scheduled alike; a null object is left alone.
void ScheduleClient(EngineClient* client, CFRunLoopRef loop, CFStringRef mode) {
  if (client != nullptr) client->Schedule(LoopOf(loop), StringOf(mode));
}
void UnscheduleClient(EngineClient* client, CFRunLoopRef loop, CFStringRef mode) {
  if (client != nullptr) client->Unschedule(LoopOf(loop), StringOf(mode));
}

String shouldCloseNativeSocket(u"kCFStreamPropertyShouldCloseNativeSocket", true);
String socketRemoteNetService(u"kCFStreamPropertySocketRemoteNetService", true);

}  // namespace

extern "C" {

const CFStringRef kCFStreamPropertyShouldCloseNativeSocket =
    reinterpret_cast<CFStringRef>(static_cast<Object*>(&shouldCloseNativeSocket));
const CFStringRef kCFStreamPropertySocketRemoteNetService =
    reinterpret_cast<CFStringRef>(static_cast<Object*>(&socketRemoteNetService));

CFTypeID CFNetServiceGetTypeID(void) { return cfrt::kTypeNetService; }
CFTypeID CFNetServiceBrowserGetTypeID(void) { return cfrt::kTypeNetServiceBrowser; }
CFTypeID CFHostGetTypeID(void) { return cfrt::kTypeHost; }

CFNetServiceRef CFNetServiceCreate(CFAllocatorRef, CFStringRef domain, CFStringRef type, CFStringRef name,
                                   SInt32 port) {
  if (StringOf(domain) == nullptr || StringOf(type) == nullptr || StringOf(name) == nullptr) return nullptr;
  return Out<CFNetServiceRef>(new NetService(cfrt::Utf8Of(domain), cfrt::Utf8Of(type), cfrt::Utf8Of(name), port));
}

Boolean CFNetServiceSetClient(CFNetServiceRef ref, CFNetServiceClientCallBack callback,
                              CFNetServiceClientContext* context) {
  NetService* service = ServiceOf(ref);
  return service != nullptr && service->SetClient(reinterpret_cast<void*>(callback), context);
}

CFStringRef CFNetServiceGetDomain(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->Domain() : nullptr;
}
CFStringRef CFNetServiceGetType(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->Type() : nullptr;
}
CFStringRef CFNetServiceGetName(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->Name() : nullptr;
}
SInt32 CFNetServiceGetPortNumber(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->Port() : -1;
}
CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->Addressing() : nullptr;
}
CFStringRef CFNetServiceGetTargetHost(CFNetServiceRef ref) {
  NetService* service = ServiceOf(ref);
  return service != nullptr ? service->TargetHost() : nullptr;
}

Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef ref, CFTimeInterval timeout, CFStreamError* error) {
  NetService* service = ServiceOf(ref);
  if (service == nullptr) return false;
  return service->Resolve(timeout, error);
}

Boolean CFNetServiceRegisterWithOptions(CFNetServiceRef ref, CFOptionFlags, CFStreamError* error) {
  NetService* service = ServiceOf(ref);
  return service != nullptr && service->Register(error);
}

void CFNetServiceCancel(CFNetServiceRef ref) {
  if (NetService* service = ServiceOf(ref)) service->Cancel();
}

void CFNetServiceScheduleWithRunLoop(CFNetServiceRef ref, CFRunLoopRef loop, CFStringRef mode) {
  ScheduleClient(ServiceOf(ref), loop, mode);
}
void CFNetServiceUnscheduleFromRunLoop(CFNetServiceRef ref, CFRunLoopRef loop, CFStringRef mode) {
  UnscheduleClient(ServiceOf(ref), loop, mode);
}

CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef, CFNetServiceBrowserClientCallBack callback,
                                                 CFNetServiceClientContext* context) {
  if (callback == nullptr) return nullptr;
  return Out<CFNetServiceBrowserRef>(new Browser(reinterpret_cast<void*>(callback), context));
}
void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef ref) {
  if (Browser* browser = BrowserOf(ref)) browser->Invalidate();
}
void CFNetServiceBrowserScheduleWithRunLoop(CFNetServiceBrowserRef ref, CFRunLoopRef loop, CFStringRef mode) {
  ScheduleClient(BrowserOf(ref), loop, mode);
}
void CFNetServiceBrowserUnscheduleFromRunLoop(CFNetServiceBrowserRef ref, CFRunLoopRef loop, CFStringRef mode) {
  UnscheduleClient(BrowserOf(ref), loop, mode);
}
Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef ref, CFStringRef domain, CFStringRef type,
                                             CFStreamError* error) {
  Browser* browser = BrowserOf(ref);
  if (browser == nullptr || StringOf(type) == nullptr) return false;
  return browser->Search(cfrt::Utf8Of(domain), cfrt::Utf8Of(type), error);
}
void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef ref, CFStreamError* error) {
  if (error != nullptr) *error = CFStreamError{0, 0};
  if (Browser* browser = BrowserOf(ref)) browser->Stop();
}

CFHostRef CFHostCreateWithAddress(CFAllocatorRef, CFDataRef address) {
  if (As<Object>(address, cfrt::kTypeData) == nullptr || CFDataGetLength(address) < 2) return nullptr;
  return Out<CFHostRef>(new Host(address));
}

void CFStreamCreatePairWithSocketToCFHost(CFAllocatorRef, CFHostRef hostRef, SInt32 port, CFReadStreamRef* readStream,
                                          CFWriteStreamRef* writeStream) {
  if (readStream != nullptr) *readStream = nullptr;
  if (writeStream != nullptr) *writeStream = nullptr;
  auto* host = As<Host>(hostRef, cfrt::kTypeHost);
  if (host == nullptr || port < 0 || port > 65535) return;
  sockaddr_storage address{};
  CFIndex length = std::min<CFIndex>(CFDataGetLength(host->address()), sizeof address);
  std::memcpy(&address, CFDataGetBytePtr(host->address()), static_cast<size_t>(length));
  socklen_t addressLength;
  if (address.ss_family == AF_INET && length >= static_cast<CFIndex>(sizeof(sockaddr_in))) {
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    addressLength = sizeof(sockaddr_in);
  } else if (address.ss_family == AF_INET6 && length >= static_cast<CFIndex>(sizeof(sockaddr_in6))) {
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    addressLength = sizeof(sockaddr_in6);
  } else {
    return;
  }
  cfrt::CreateSocketStreamPair(
      [address, addressLength](sockaddr_storage* out, socklen_t* outLength, CFStreamError*) {
        *out = address;
        *outLength = addressLength;
        return true;
      },
      readStream, writeStream);
}

void CFStreamCreatePairWithSocketToNetService(CFAllocatorRef, CFNetServiceRef ref, CFReadStreamRef* readStream,
                                              CFWriteStreamRef* writeStream) {
  if (readStream != nullptr) *readStream = nullptr;
  if (writeStream != nullptr) *writeStream = nullptr;
  NetService* service = ServiceOf(ref);
  if (service == nullptr) return;
  Ref<NetService> kept = Ref<NetService>::Retained(service);
  cfrt::CreateSocketStreamPair(
      [kept](sockaddr_storage* out, socklen_t* outLength, CFStreamError* error) {
        if (kept->FirstAddress(out, outLength)) return true;
        CFStreamError resolveError{0, 0};
        if (kept->Resolve(kStreamResolveSeconds, &resolveError) && kept->FirstAddress(out, outLength)) return true;
        *error = resolveError.error != 0 ? resolveError
                                         : CFStreamError{kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound};
        return false;
      },
      readStream, writeStream);
  if (readStream != nullptr && *readStream != nullptr)
    CFReadStreamSetProperty(*readStream, kCFStreamPropertySocketRemoteNetService, ref);
  if (writeStream != nullptr && *writeStream != nullptr)
    CFWriteStreamSetProperty(*writeStream, kCFStreamPropertySocketRemoteNetService, ref);
}

}  // extern "C"
