// Run loops: one per thread, holding sources per mode (modes compare by
// their text). A run waits in poll() on the descriptors the sources name
// and on an eventfd that Signal and WakeUp write to.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---- Source ----

Source::Source(CFIndex order) : Object(kTypeRunLoopSource), order_(order) {}

Source::~Source() = default;

void Source::Attach(RunLoop* loop) {
  std::lock_guard<std::mutex> lock(mu_);
  loops_.push_back(loop);
}

void Source::Detach(RunLoop* loop) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(loops_.begin(), loops_.end(), loop);
  if (it != loops_.end()) loops_.erase(it);
}

// The loop pointers stay valid while mu_ is held: a loop detaches itself,
// under this lock, before it goes.
void Source::Signal() {
  signalled_.store(true);
  WakeLoops();
}

void Source::WakeLoops() {
  std::lock_guard<std::mutex> lock(mu_);
  for (RunLoop* loop : loops_) loop->WakeUp();
}

void Source::RemoveFromAllLoops() {
  std::vector<RunLoop*> loops;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (RunLoop* loop : loops_)
      if (std::find(loops.begin(), loops.end(), loop) == loops.end() && loop->TryRetain()) loops.push_back(loop);
  }
  for (RunLoop* loop : loops) {
    loop->RemoveEverywhere(this);
    loop->Release();
  }
}

// ---- ClientSource ----

Ref<Object> ClientSource::Owner() {
  std::lock_guard<std::mutex> lock(mu_);
  if (client_ == nullptr) return Ref<Object>();
  Object* owner = client_->SourceObject();
  return owner->TryRetain() ? Ref<Object>(owner) : Ref<Object>();
}

void ClientSource::Prepare(int* descriptor, short* events) {
  *descriptor = -1;
  *events = 0;
  Ref<Object> owner = Owner();
  if (!owner) return;
  SourceClient* client;
  {
    std::lock_guard<std::mutex> lock(mu_);
    client = client_;
  }
  if (client != nullptr) client->SourcePrepare(descriptor, events);
}

bool ClientSource::Perform(short readyEvents) {
  Ref<Object> owner = Owner();
  if (!owner) return false;
  std::lock_guard<std::recursive_mutex> performing(performing_);
  SourceClient* client;
  {
    std::lock_guard<std::mutex> lock(mu_);
    client = client_;
  }
  return client != nullptr && client->SourcePerform(readyEvents);
}

void ClientSource::Disconnect() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    client_ = nullptr;
  }
  // Waits for a perform on another thread; on this thread the lock is ours
  // already (the client's callout invalidates its own object).
  std::lock_guard<std::recursive_mutex> performing(performing_);
}

// ---- RunLoop ----

namespace {

struct CurrentLoopHolder {
  RunLoop* loop = nullptr;
  ~CurrentLoopHolder() {
    if (loop != nullptr) {
      loop->Shutdown();
      loop->Release();
    }
  }
};

thread_local CurrentLoopHolder currentLoop;

}  // namespace

RunLoop::RunLoop() : Object(kTypeRunLoop) { wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

RunLoop::~RunLoop() {
  Shutdown();
  if (wakeFd_ >= 0) close(wakeFd_);
}

RunLoop* RunLoop::Current() {
  if (currentLoop.loop == nullptr) currentLoop.loop = new RunLoop();
  return currentLoop.loop;
}

void RunLoop::Shutdown() {
  std::vector<Entry> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries.swap(entries_);
    for (Entry& entry : entries) entry.source->Detach(this);
  }
  // The sources are released outside the lock: a release may end an object
  // whose destructor takes its source out of this loop.
}

void RunLoop::Add(Source* source, const String* mode) {
  if (source == nullptr || mode == nullptr) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& entry : entries_)
    if (entry.source.get() == source && SameText(entry.mode.get(), mode)) return;
  // A mode text is copied so that the caller may change or drop its object.
  entries_.push_back(Entry{Ref<String>(new String(mode->units())), Ref<Source>::Retained(source)});
  source->Attach(this);
  WakeUp();
}

void RunLoop::Remove(Source* source, const String* mode) {
  Ref<Source> removed;
  Ref<String> removedMode;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->source.get() == source && SameText(it->mode.get(), mode)) {
        source->Detach(this);
        removed = std::move(it->source);
        removedMode = std::move(it->mode);
        entries_.erase(it);
        break;
      }
    }
  }
}

void RunLoop::RemoveEverywhere(Source* source) {
  std::vector<Entry> removed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->source.get() == source) {
        source->Detach(this);
        removed.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void RunLoop::WakeUp() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

String* RunLoop::CopyCurrentMode() {
  std::lock_guard<std::mutex> lock(mu_);
  if (modeStack_.empty()) return nullptr;
  modeStack_.back()->Retain();
  return modeStack_.back().get();
}

SInt32 RunLoop::Run(const String* mode, double seconds, bool returnAfterSourceHandled) {
  if (mode == nullptr) return kCFRunLoopRunFinished;
  Ref<String> modeCopy(new String(mode->units()));
  {
    std::lock_guard<std::mutex> lock(mu_);
    modeStack_.push_back(modeCopy);
  }
  struct PopMode {
    RunLoop* loop;
    ~PopMode() {
      std::lock_guard<std::mutex> lock(loop->mu_);
      loop->modeStack_.pop_back();
    }
  } popMode{this};

  if (!std::isfinite(seconds) || seconds > 1e9) seconds = 1e9;
  const double deadline = MonotonicSeconds() + std::max(0.0, seconds);
  bool handledAny = false;
  // Sources whose descriptor the system called invalid are not waited on
  // again in this run; poll would return at once for them and spin.
  std::vector<Source*> invalidDescriptors;
  // Performs the sources that were signalled; true when one of them ran a
  // callout and the run returns after the first.
  auto performSignalled = [&](const std::vector<Ref<Source>>& sources) {
    for (const Ref<Source>& source : sources) {
      if (source->TakeSignal() && source->Perform(0)) {
        handledAny = true;
        if (returnAfterSourceHandled) return true;
      }
    }
    return false;
  };
  for (;;) {
    std::vector<Ref<Source>> sources;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const Entry& entry : entries_)
        if (SameText(entry.mode.get(), modeCopy.get())) sources.push_back(entry.source);
    }
    if (sources.empty()) return kCFRunLoopRunFinished;
    std::stable_sort(sources.begin(), sources.end(),
                     [](const Ref<Source>& a, const Ref<Source>& b) { return a->order() < b->order(); });

    if (performSignalled(sources)) return kCFRunLoopRunHandledSource;

    std::vector<pollfd> waits;
    std::vector<Source*> waiters;
    waits.push_back(pollfd{wakeFd_, POLLIN, 0});
    waiters.push_back(nullptr);
    for (const Ref<Source>& source : sources) {
      int descriptor = -1;
      short events = 0;
      source->Prepare(&descriptor, &events);
      if (std::find(invalidDescriptors.begin(), invalidDescriptors.end(), source.get()) != invalidDescriptors.end())
        continue;
      if (descriptor >= 0 && events != 0) {
        waits.push_back(pollfd{descriptor, events, 0});
        waiters.push_back(source.get());
      }
    }
    double remaining = deadline - MonotonicSeconds();
    int timeoutMs = remaining <= 0 ? 0 : static_cast<int>(std::ceil(remaining * 1000.0));
    int ready = poll(waits.data(), waits.size(), timeoutMs);
    if (ready > 0) {
      if (waits[0].revents != 0) {
        uint64_t count;
        ssize_t ignored = read(wakeFd_, &count, sizeof count);
        (void)ignored;
      }
      for (size_t i = 1; i < waits.size(); ++i) {
        if (waits[i].revents == 0) continue;
        if ((waits[i].revents & POLLNVAL) != 0) {
          invalidDescriptors.push_back(waiters[i]);
          continue;
        }
        if (waiters[i]->Perform(waits[i].revents)) {
          handledAny = true;
          if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
        }
      }
    }
    if (MonotonicSeconds() >= deadline) {
      // One last look at what was signalled while waiting.
      if (performSignalled(sources)) return kCFRunLoopRunHandledSource;
      return kCFRunLoopRunTimedOut;
    }
  }
  (void)handledAny;
}

}  // namespace cfrt

using namespace cfrt;

namespace {
RunLoop* LoopOf(CFRunLoopRef ref) { return As<RunLoop>(ref, kTypeRunLoop); }
Source* SourceOf(CFRunLoopSourceRef ref) { return As<Source>(ref, kTypeRunLoopSource); }
String* ModeOf(CFStringRef ref) { return As<String>(ref, kTypeString); }
}  // namespace

extern "C" {

CFTypeID CFRunLoopGetTypeID(void) { return kTypeRunLoop; }
CFTypeID CFRunLoopSourceGetTypeID(void) { return kTypeRunLoopSource; }

CFRunLoopRef CFRunLoopGetCurrent(void) {
  return reinterpret_cast<CFRunLoopRef>(static_cast<Object*>(RunLoop::Current()));
}

CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef ref) {
  RunLoop* loop = LoopOf(ref);
  return loop != nullptr ? reinterpret_cast<CFStringRef>(static_cast<Object*>(loop->CopyCurrentMode())) : nullptr;
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  if (RunLoop* l = LoopOf(loop)) l->Add(SourceOf(source), ModeOf(mode));
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode) {
  Source* s = SourceOf(source);
  RunLoop* l = LoopOf(loop);
  if (l != nullptr && s != nullptr && ModeOf(mode) != nullptr) l->Remove(s, ModeOf(mode));
}

SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  return RunLoop::Current()->Run(ModeOf(mode), seconds, returnAfterSourceHandled != 0);
}

void CFRunLoopWakeUp(CFRunLoopRef ref) {
  if (RunLoop* loop = LoopOf(ref)) loop->WakeUp();
}

}  // extern "C"
