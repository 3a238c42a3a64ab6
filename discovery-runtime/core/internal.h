// The runtime's own object model, shared by CoreFoundation.dll and
// CFNetwork.dll. CFNetwork.dll links CoreFoundation.dll, so both see one set
// of these classes, one type table and one run loop per thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery-runtime/cf_api.h"

#define CFRT_INTERNAL __attribute__((visibility("default")))

namespace cfrt {

// Type ids are fixed for the life of the runtime; CFNetwork's types are
// numbered here too so that no registration has to cross the libraries.
enum TypeId : CFTypeID {
  kTypeAllocator = 2,
  kTypeString = 7,
  kTypeData,
  kTypeArray,
  kTypeDictionary,
  kTypeBoolean,
  kTypeNumber,
  kTypeDate,
  kTypeRunLoop,
  kTypeRunLoopSource,
  kTypeSocket,
  kTypeReadStream,
  kTypeWriteStream,
  kTypeLocale,
  kTypeCalendar,
  kTypeTimeZone,
  kTypeDateFormatter,
  kTypeNetService,
  kTypeNetServiceBrowser,
  kTypeHost,
};

// Every object the runtime hands out starts with this. Counts are atomic:
// objects are retained and released on several threads at once. Immortal
// objects (the exported constants) ignore retain and release.
class CFRT_INTERNAL Object {
 public:
  explicit Object(CFTypeID type, bool immortal = false);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  CFTypeID type() const { return type_; }
  bool valid() const { return magic_ == kMagic; }
  void Retain();
  // Takes a reference only while the object is still alive (count above 0);
  // for weak pointers that a destructor clears under a lock.
  bool TryRetain();
  void Release();
  long count() const { return refs_.load(std::memory_order_relaxed); }

  virtual bool Equals(const Object& other) const { return this == &other; }
  virtual CFHashCode Hash() const { return reinterpret_cast<uintptr_t>(this) >> 4; }

  static constexpr uint32_t kMagic = 0x43467274;  // "CFrt"

 private:
  uint32_t magic_ = kMagic;
  CFTypeID type_;
  std::atomic<long> refs_{1};
  bool immortal_;
};

// The object behind a reference, or null when the reference is null or of
// another type.
CFRT_INTERNAL Object* ObjectOf(const void* ref);
template <class T>
T* As(const void* ref, CFTypeID type) {
  Object* object = ObjectOf(ref);
  return object != nullptr && object->type() == type ? static_cast<T*>(object) : nullptr;
}

// A retained reference that releases itself.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already owns.
  explicit Ref(T* adopted) : p_(adopted) {}
  static Ref Retained(T* p) {
    if (p != nullptr) p->Retain();
    return Ref(p);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->Retain();
  }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// ---- strings ----

class CFRT_INTERNAL String : public Object {
 public:
  explicit String(std::u16string units, bool immortal = false);
  const std::u16string& units() const { return units_; }
  // The text when every unit is 7-bit ASCII, else null; the same bytes serve
  // ASCII, MacRoman, Latin-1 and UTF-8.
  const char* ascii() const { return isAscii_ ? ascii_.c_str() : nullptr; }
  std::string Utf8() const;
  bool Equals(const Object& other) const override;
  CFHashCode Hash() const override;

 private:
  std::u16string units_;
  std::string ascii_;
  bool isAscii_;
};

// Null for text that is not valid UTF-8.
CFRT_INTERNAL String* StringFromUtf8(std::string_view text);
CFRT_INTERNAL std::string Utf8Of(CFStringRef string);  // empty for null
CFRT_INTERNAL bool SameText(const String* a, const String* b);

// ---- run loops ----

class RunLoop;

// A run-loop source. The loop asks it for a descriptor to wait on and the
// events it wants, and calls Perform on the loop's thread when the
// descriptor is ready or the source was signalled. Perform says whether a
// client callout ran: only that ends a run that returns after one handled
// source; the runtime's own work (packets, connection progress) does not.
class CFRT_INTERNAL Source : public Object {
 public:
  explicit Source(CFIndex order = 0);
  ~Source() override;

  virtual void Prepare(int* descriptor, short* events) {
    *descriptor = -1;
    *events = 0;
  }
  virtual bool Perform(short readyEvents) = 0;

  // Any thread: marks the source ready and wakes every loop that holds it.
  void Signal();
  // Any thread: wakes the loops that hold it, so they ask Prepare again.
  void WakeLoops();
  bool TakeSignal() { return signalled_.exchange(false); }
  // Any thread: takes the source out of every loop and mode.
  void RemoveFromAllLoops();
  CFIndex order() const { return order_; }

 private:
  friend class RunLoop;
  void Attach(RunLoop* loop);
  void Detach(RunLoop* loop);

  CFIndex order_;
  std::atomic<bool> signalled_{false};
  std::mutex mu_;
  std::vector<RunLoop*> loops_;  // one entry per (loop, mode) scheduling; weak
};

// What an object that owns a source answers for it. The source keeps only a
// weak pointer; the owner's destructor clears it before the owner goes.
class CFRT_INTERNAL SourceClient {
 public:
  virtual ~SourceClient() = default;
  virtual Object* SourceObject() = 0;
  virtual void SourcePrepare(int* descriptor, short* events) {
    *descriptor = -1;
    *events = 0;
  }
  virtual bool SourcePerform(short readyEvents) = 0;
};

class CFRT_INTERNAL ClientSource final : public Source {
 public:
  explicit ClientSource(SourceClient* client, CFIndex order = 0) : Source(order), client_(client) {}
  void Prepare(int* descriptor, short* events) override;
  bool Perform(short readyEvents) override;
  // Called by the owner's destructor (or invalidation): no call reaches the
  // client after it returns, unless one is already running on this thread.
  void Disconnect();

 private:
  Ref<Object> Owner();
  std::mutex mu_;
  SourceClient* client_;
  std::recursive_mutex performing_;
};

class CFRT_INTERNAL RunLoop : public Object {
 public:
  RunLoop();
  ~RunLoop() override;
  // The calling thread's loop; made on first use, kept until the thread ends.
  static RunLoop* Current();

  void Add(Source* source, const String* mode);
  void Remove(Source* source, const String* mode);
  void RemoveEverywhere(Source* source);
  SInt32 Run(const String* mode, double seconds, bool returnAfterSourceHandled);
  void WakeUp();
  String* CopyCurrentMode();
  void Shutdown();  // the owning thread ends: drops every source

 private:
  struct Entry {
    Ref<String> mode;
    Ref<Source> source;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
  std::vector<Ref<String>> modeStack_;  // modes of the runs in progress (nested runs)
  int wakeFd_ = -1;
};

// ---- socket streams ----

// Where a pair connects, asked once when the first stream opens. May block
// for a bounded time (a net service resolves first).
using ConnectTarget = std::function<bool(sockaddr_storage* address, socklen_t* length, CFStreamError* error)>;

CFRT_INTERNAL void CreateSocketStreamPair(ConnectTarget target, CFReadStreamRef* readStream,
                                          CFWriteStreamRef* writeStream);

// ---- time ----

CFRT_INTERNAL double MonotonicSeconds();

}  // namespace cfrt
