// An engine inside the process, for tests without a network: registrations
// are kept in a table that every browse and resolve of the process sees, as
// if each were another host on one link. Events are handed over on the
// engine's own thread, as a real engine does.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "discovery-runtime/cf_api.h"
#include "discovery-runtime/network/engine.h"

namespace cfnet {

namespace {

constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1 in network order
constexpr const char* kFakeHost = "fake-host.local.";

class FakeEngine final : public Engine {
 public:
  FakeEngine() : thread_([this] { Deliver(); }) {}
  ~FakeEngine() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  OperationId Register(const ServiceKey& service, uint16_t port, EngineSink sink) override {
    std::lock_guard<std::mutex> lock(mu_);
    OperationId id = ++lastId_;
    ops_[id] = Operation{Operation::Kind::Registration, std::move(sink), {}, {}};
    EngineEvent event{};
    event.service = service;
    if (service.name.empty() || service.type.empty()) {
      event.kind = EngineEvent::Kind::RegisterFailed;
      event.error = kCFNetServicesErrorBadArgument;
      Queue(id, event);
      return id;
    }
    // A name taken by another registration of the same type gets a number,
    // as a conflict on the link would.
    std::string name = service.name;
    for (int n = 2; NameTaken(name, service); ++n) name = service.name + " (" + std::to_string(n) + ")";
    Entry entry{ServiceKey{name, service.type, service.domain}, port};
    registrations_[id] = entry;
    event.kind = EngineEvent::Kind::Registered;
    event.service = entry.key;
    Queue(id, event);
    for (auto& [browseId, op] : ops_)
      if (op.kind == Operation::Kind::Browse && Matches(op, entry.key)) Queue(browseId, FoundEvent(entry));
    return id;
  }

  OperationId Browse(const std::string& type, const std::string& domain, EngineSink sink) override {
    std::lock_guard<std::mutex> lock(mu_);
    OperationId id = ++lastId_;
    ops_[id] = Operation{Operation::Kind::Browse, std::move(sink), type, domain};
    for (const auto& [regId, entry] : registrations_)
      if (Matches(ops_[id], entry.key)) Queue(id, FoundEvent(entry));
    EngineEvent done{};
    done.kind = EngineEvent::Kind::AllForNow;
    Queue(id, done);
    return id;
  }

  OperationId Resolve(const ServiceKey& service, EngineSink sink) override {
    std::lock_guard<std::mutex> lock(mu_);
    OperationId id = ++lastId_;
    ops_[id] = Operation{Operation::Kind::Resolve, std::move(sink), {}, {}};
    for (const auto& [regId, entry] : registrations_) {
      if (entry.key.name == service.name && entry.key.type == service.type && entry.key.domain == service.domain) {
        EngineEvent event = FoundEvent(entry);
        event.kind = EngineEvent::Kind::Resolved;
        Queue(id, event);
      }
    }
    // An unknown service gets no answer: the caller's time-out decides.
    return id;
  }

  void Cancel(OperationId id) override {
    std::unique_lock<std::mutex> lock(mu_);
    ops_.erase(id);
    auto reg = registrations_.find(id);
    if (reg != registrations_.end()) {
      Entry gone = reg->second;
      registrations_.erase(reg);
      for (auto& [browseId, op] : ops_) {
        if (op.kind != Operation::Kind::Browse || !Matches(op, gone.key)) continue;
        EngineEvent event = FoundEvent(gone);
        event.kind = EngineEvent::Kind::Removed;
        Queue(browseId, event);
      }
    }
    // A delivery in progress for this operation finishes before Cancel
    // returns.
    while (delivering_ == id) delivered_.wait(lock);
  }

 private:
  struct Operation {
    enum class Kind { Registration, Browse, Resolve } kind;
    EngineSink sink;
    std::string type;
    std::string domain;
  };
  struct Entry {
    ServiceKey key;
    uint16_t port;
  };

  static EngineEvent FoundEvent(const Entry& entry) {
    EngineEvent event{};
    event.kind = EngineEvent::Kind::Found;
    event.service = entry.key;
    event.resolution = Resolution{kFakeHost, entry.port, {kLoopbackAddress}};
    event.resolved = true;
    return event;
  }

  static bool Matches(const Operation& browse, const ServiceKey& key) {
    return browse.type == key.type && browse.domain == key.domain;
  }

  bool NameTaken(const std::string& name, const ServiceKey& service) const {
    for (const auto& [id, entry] : registrations_)
      if (entry.key.name == name && entry.key.type == service.type && entry.key.domain == service.domain) return true;
    return false;
  }

  void Queue(OperationId id, EngineEvent event) {
    queue_.emplace_back(id, std::move(event));
    wake_.notify_one();
  }

  void Deliver() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      auto [id, event] = std::move(queue_.front());
      queue_.pop_front();
      auto op = ops_.find(id);
      if (op == ops_.end()) continue;
      EngineSink sink = op->second.sink;
      delivering_ = id;
      lock.unlock();
      sink(event);
      lock.lock();
      delivering_ = 0;
      delivered_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable delivered_;
  std::deque<std::pair<OperationId, EngineEvent>> queue_;
  std::map<OperationId, Operation> ops_;
  std::map<OperationId, Entry> registrations_;
  OperationId lastId_ = 0;
  OperationId delivering_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Engine> MakeFakeEngine() { return std::make_unique<FakeEngine>(); }

}  // namespace cfnet
