// The engine over Avahi's embeddable mDNS stack (no daemon, no D-Bus). The
// stack runs on its own thread (Avahi's threaded poll); every call from
// another thread holds the poll's lock, and Avahi calls back on its thread
// with that lock held. So Cancel, which frees the Avahi object under the
// lock, returns only when no callback of it can come any more.
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "discovery-runtime/cf_api.h"
#include "discovery-runtime/network/engine.h"
#include "discovery-runtime/network/settings.h"

namespace cfnet {

namespace {

// How long a browse waits for a found service's address before it reports
// the service without one.
constexpr unsigned kPrefetchMs = 1500;

std::string Normalised(const char* domain) { return NormalDomain(domain != nullptr ? domain : ""); }

// A system responder (avahi-daemon, mDNSResponder) already answers for this
// host's addresses; a second set of address records would fight it. Found
// by its control socket, or by its process.
bool SystemResponderRuns() {
  struct stat info {};
  if (stat("/run/avahi-daemon/socket", &info) == 0 || stat("/var/run/mdnsd", &info) == 0) return true;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "avahi-daemon" || name == "mdnsd" || name == "mDNSResponder") {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

class AvahiEngine final : public Engine {
 public:
  bool Start() {
    // The stack's own log would go to the host's standard error.
    avahi_set_log_function([](AvahiLogLevel, const char*) {});
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return false;
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    config.use_ipv6 = 0;
    config.publish_aaaa_on_ipv4 = 0;
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.enable_wide_area = 0;
    config.disallow_other_stacks = 0;
    std::string publish = ReadRuntimeSetting(kPublishAddressesSetting);
    config.publish_addresses = publish == "yes" ? 1 : publish == "no" ? 0 : (SystemResponderRuns() ? 0 : 1);
    std::string interfaces = ReadRuntimeSetting(kInterfacesSetting);
    std::stringstream list(interfaces);
    for (std::string name; std::getline(list, name, ',');) {
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (!name.empty()) config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, name.c_str());
    }
    int error = 0;
    server_ = avahi_server_new(avahi_threaded_poll_get(poll_), &config, &AvahiEngine::OnServer, this, &error);
    avahi_server_config_free(&config);
    if (server_ == nullptr) return false;
    return avahi_threaded_poll_start(poll_) == 0;
  }

  ~AvahiEngine() override {
    if (poll_ != nullptr && server_ != nullptr) {
      // Registrations still standing are withdrawn while the stack runs, so
      // that their goodbyes go out before it stops.
      bool withdrew = false;
      {
        Lock lock(poll_);
        for (auto it = ops_.begin(); it != ops_.end();) {
          if (it->second->group != nullptr) {
            withdrew = true;
            it = ops_.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (withdrew) usleep(200 * 1000);
    }
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    ops_.clear();  // frees the Avahi objects; the poll thread has ended
    if (server_ != nullptr) avahi_server_free(server_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  OperationId Register(const ServiceKey& service, uint16_t port, EngineSink sink) override {
    Lock lock(poll_);
    auto op = NewOp(std::move(sink));
    op->service = service;
    op->port = port;
    if (running_) Publish(op);
    return op->id;
  }

  OperationId Browse(const std::string& type, const std::string& domain, EngineSink sink) override {
    Lock lock(poll_);
    auto op = NewOp(std::move(sink));
    op->browser = avahi_s_service_browser_new(server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type.c_str(), domain.c_str(),
                                              static_cast<AvahiLookupFlags>(0), &AvahiEngine::OnBrowse, op);
    if (op->browser == nullptr) {
      ops_.erase(op->id);
      return 0;
    }
    return op->id;
  }

  OperationId Resolve(const ServiceKey& service, EngineSink sink) override {
    Lock lock(poll_);
    auto op = NewOp(std::move(sink));
    op->service = service;
    op->resolver = avahi_s_service_resolver_new(server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, service.name.c_str(),
                                                service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_INET,
                                                static_cast<AvahiLookupFlags>(0), &AvahiEngine::OnResolve, op);
    if (op->resolver == nullptr) {
      ops_.erase(op->id);
      return 0;
    }
    return op->id;
  }

  void Cancel(OperationId id) override {
    Lock lock(poll_);
    ops_.erase(id);  // an entry group freed here says goodbye on the link
  }

 private:
  struct Lock {
    explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
    ~Lock() { avahi_threaded_poll_unlock(poll); }
    AvahiThreadedPoll* poll;
  };

  struct Operation;

  // A browse's look-up of one found service, so that the service is
  // reported with its address.
  struct Prefetch {
    Operation* op = nullptr;
    ServiceKey service;
    AvahiSServiceResolver* resolver = nullptr;
    AvahiTimeout* timeout = nullptr;
    const AvahiPoll* api = nullptr;
    ~Prefetch() {
      if (resolver != nullptr) avahi_s_service_resolver_free(resolver);
      if (timeout != nullptr) api->timeout_free(timeout);
    }
  };

  struct Operation {
    AvahiEngine* engine = nullptr;
    OperationId id = 0;
    EngineSink sink;
    ServiceKey service;
    uint16_t port = 0;
    AvahiSEntryGroup* group = nullptr;
    AvahiSServiceBrowser* browser = nullptr;
    AvahiSServiceResolver* resolver = nullptr;
    std::map<std::string, std::unique_ptr<Prefetch>> prefetches;
    // A browse hears of a service once per interface it is seen on; it is
    // reported once, and removed when the last interface loses it.
    std::map<std::string, int> sightings;
    bool allForNow = false;
    bool allForNowSent = false;
    ~Operation() {
      prefetches.clear();
      if (group != nullptr) avahi_s_entry_group_free(group);
      if (browser != nullptr) avahi_s_service_browser_free(browser);
      if (resolver != nullptr) avahi_s_service_resolver_free(resolver);
    }
  };

  Operation* NewOp(EngineSink sink) {
    auto op = std::make_unique<Operation>();
    op->engine = this;
    op->id = ++lastId_;
    op->sink = std::move(sink);
    Operation* raw = op.get();
    ops_[raw->id] = std::move(op);
    return raw;
  }

  // Runs with the poll lock held.
  void Publish(Operation* op) {
    if (op->group == nullptr) op->group = avahi_s_entry_group_new(server_, &AvahiEngine::OnGroup, op);
    if (op->group == nullptr) return Fail(op, kCFNetServicesErrorUnknown);
    for (int attempt = 0; attempt < 16; ++attempt) {
      int rc = avahi_server_add_service(server_, op->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                        static_cast<AvahiPublishFlags>(0), op->service.name.c_str(),
                                        op->service.type.c_str(), op->service.domain.c_str(), nullptr, op->port,
                                        static_cast<const char*>(nullptr));
      if (rc == AVAHI_ERR_COLLISION) {
        Rename(op);
        continue;
      }
      if (rc < 0) return Fail(op, kCFNetServicesErrorBadArgument);
      if (avahi_s_entry_group_commit(op->group) < 0) return Fail(op, kCFNetServicesErrorUnknown);
      return;
    }
    Fail(op, kCFNetServicesErrorCollision);
  }

  static void Rename(Operation* op) {
    char* next = avahi_alternative_service_name(op->service.name.c_str());
    if (next != nullptr) {
      op->service.name = next;
      avahi_free(next);
    }
  }

  static void Fail(Operation* op, int32_t error) {
    EngineEvent event{};
    event.kind = EngineEvent::Kind::RegisterFailed;
    event.service = op->service;
    event.error = error;
    op->sink(event);
  }

  static void OnServer(AvahiServer* server, AvahiServerState state, void* userdata) {
    auto* self = static_cast<AvahiEngine*>(userdata);
    if (state == AVAHI_SERVER_RUNNING) {
      if (self->server_ == nullptr) self->server_ = server;  // the first call comes from inside avahi_server_new
      self->running_ = true;
      for (auto& [id, op] : self->ops_)
        if (op->port != 0 && op->group == nullptr) self->Publish(op.get());
    } else if (state == AVAHI_SERVER_COLLISION) {
      char* next = avahi_alternative_host_name(avahi_server_get_host_name(server));
      if (next != nullptr) {
        avahi_server_set_host_name(server, next);
        avahi_free(next);
      }
    } else if (state == AVAHI_SERVER_REGISTERING) {
      self->running_ = false;
    }
  }

  static void OnGroup(AvahiServer*, AvahiSEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* op = static_cast<Operation*>(userdata);
    if (op->group != nullptr && op->group != group) return;
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      EngineEvent event{};
      event.kind = EngineEvent::Kind::Registered;
      event.service = op->service;
      op->sink(event);
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Another host owns the name: take the next one, as "name #2".
      Rename(op);
      avahi_s_entry_group_reset(group);
      op->engine->Publish(op);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      Fail(op, kCFNetServicesErrorUnknown);
    }
  }

  static void OnBrowse(AvahiSServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                       const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* op = static_cast<Operation*>(userdata);
    AvahiEngine* self = op->engine;
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        ServiceKey key{name, NormalType(type), Normalised(domain)};
        std::string id = key.name + "\n" + key.type + "\n" + key.domain;
        if (++op->sightings[id] > 1) return;
        auto prefetch = std::make_unique<Prefetch>();
        prefetch->op = op;
        prefetch->service = key;
        prefetch->api = avahi_threaded_poll_get(self->poll_);
        prefetch->resolver = avahi_s_service_resolver_new(self->server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, name, type,
                                                          domain, AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0),
                                                          &AvahiEngine::OnPrefetch, prefetch.get());
        if (prefetch->resolver == nullptr) {
          EngineEvent found{};
          found.kind = EngineEvent::Kind::Found;
          found.service = key;
          op->sink(found);
          return;
        }
        timeval when{};
        avahi_elapse_time(&when, kPrefetchMs, 0);
        prefetch->timeout =
            prefetch->api->timeout_new(prefetch->api, &when, &AvahiEngine::OnPrefetchTimeout, prefetch.get());
        op->prefetches[id] = std::move(prefetch);
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        ServiceKey key{name, NormalType(type), Normalised(domain)};
        std::string id = key.name + "\n" + key.type + "\n" + key.domain;
        auto seen = op->sightings.find(id);
        if (seen == op->sightings.end()) return;
        if (--seen->second > 0) return;
        op->sightings.erase(seen);
        op->prefetches.erase(id);
        EngineEvent removed{};
        removed.kind = EngineEvent::Kind::Removed;
        removed.service = key;
        op->sink(removed);
        MaybeAllForNow(op);
        return;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        op->allForNow = true;
        MaybeAllForNow(op);
        return;
      default:
        return;
    }
  }

  static void MaybeAllForNow(Operation* op) {
    if (!op->allForNow || op->allForNowSent || !op->prefetches.empty()) return;
    op->allForNowSent = true;
    EngineEvent done{};
    done.kind = EngineEvent::Kind::AllForNow;
    op->sink(done);
  }

  static void FinishPrefetch(Prefetch* prefetch, const Resolution* resolution) {
    Operation* op = prefetch->op;
    EngineEvent found{};
    found.kind = EngineEvent::Kind::Found;
    found.service = prefetch->service;
    if (resolution != nullptr) {
      found.resolution = *resolution;
      found.resolved = true;
    }
    std::string id = found.service.name + "\n" + found.service.type + "\n" + found.service.domain;
    op->sink(found);
    op->prefetches.erase(id);  // frees `prefetch`
    MaybeAllForNow(op);
  }

  static Resolution ResolutionOf(const char* host, const AvahiAddress* address, uint16_t port) {
    Resolution r;
    r.host = host != nullptr ? std::string(host) : std::string();
    if (!r.host.empty() && r.host.back() != '.') r.host += '.';
    r.port = port;
    if (address != nullptr && address->proto == AVAHI_PROTO_INET) r.addresses.push_back(address->data.ipv4.address);
    return r;
  }

  static void OnPrefetch(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                         const char*, const char*, const char* host, const AvahiAddress* address, uint16_t port,
                         AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* prefetch = static_cast<Prefetch*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
      Resolution r = ResolutionOf(host, address, port);
      FinishPrefetch(prefetch, &r);
    } else {
      FinishPrefetch(prefetch, nullptr);
    }
  }

  static void OnPrefetchTimeout(AvahiTimeout*, void* userdata) {
    auto* prefetch = static_cast<Prefetch*>(userdata);
    FinishPrefetch(prefetch, nullptr);
  }

  static void OnResolve(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* host, const AvahiAddress* address,
                        uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    auto* op = static_cast<Operation*>(userdata);
    EngineEvent result{};
    result.service =
        ServiceKey{name != nullptr ? name : "", NormalType(type != nullptr ? type : ""), Normalised(domain)};
    if (event == AVAHI_RESOLVER_FOUND) {
      result.kind = EngineEvent::Kind::Resolved;
      result.resolution = ResolutionOf(host, address, port);
    } else {
      result.kind = EngineEvent::Kind::ResolveFailed;
      result.error = kCFNetServicesErrorTimeout;
    }
    op->sink(result);
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiServer* server_ = nullptr;
  bool running_ = false;                                   // guarded by the poll lock
  std::map<OperationId, std::unique_ptr<Operation>> ops_;  // guarded by the poll lock
  OperationId lastId_ = 0;
};

}  // namespace

std::unique_ptr<Engine> MakeAvahiEngine() {
  auto engine = std::make_unique<AvahiEngine>();
  if (!engine->Start()) return nullptr;
  return engine;
}

}  // namespace cfnet
