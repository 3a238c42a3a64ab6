// The discovery engine behind CFNetService and CFNetServiceBrowser: four
// operations and the events they report. An engine runs on threads of its
// own; it hands every event to the sink it was given, on one of those
// threads. After Cancel returns no event of that operation reaches its sink
// any more. Sinks only queue the event and wake a run loop; they never call
// back into the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cfnet {

// A service instance: name, type without a trailing dot ("_http._tcp"),
// domain with one ("local.").
struct ServiceKey {
  std::string name;
  std::string type;
  std::string domain;
};

// What a resolution learned: the target host, the port (host order) and
// IPv4 addresses (network order).
struct Resolution {
  std::string host;
  uint16_t port = 0;
  std::vector<uint32_t> addresses;
};

struct EngineEvent {
  enum class Kind {
    Registered,  // the name in `service` is ours (perhaps renamed after a conflict)
    RegisterFailed,
    Found,      // browse: a service appeared; `resolution` holds what is known already
    Removed,    // browse: a service said goodbye or expired
    AllForNow,  // browse: the first answers are in
    Resolved,
    ResolveFailed,
  };
  Kind kind;
  ServiceKey service;
  Resolution resolution;
  bool resolved = false;  // Found: the resolution is complete
  int32_t error = 0;      // the failures: a net-services error number
};

using EngineSink = std::function<void(const EngineEvent&)>;
using OperationId = uint64_t;  // 0: the operation could not be started

class Engine {
 public:
  virtual ~Engine() = default;
  virtual OperationId Register(const ServiceKey& service, uint16_t port, EngineSink sink) = 0;
  virtual OperationId Browse(const std::string& type, const std::string& domain, EngineSink sink) = 0;
  virtual OperationId Resolve(const ServiceKey& service, EngineSink sink) = 0;
  virtual void Cancel(OperationId operation) = 0;
};

// The process's engine: the one the setting names (see the runtime's
// README), made on first use.
Engine& TheEngine();

std::unique_ptr<Engine> MakeFakeEngine();
// Null when the embedded mDNS stack cannot start.
std::unique_ptr<Engine> MakeAvahiEngine();

// "" and "local" become "local."; the type loses a trailing dot.
std::string NormalDomain(const std::string& domain);
std::string NormalType(const std::string& type);

}  // namespace cfnet
