#include "discovery/services.h"

#include <cstring>

#include "platform/blocks.h"

namespace discovery {

namespace {

struct KnownService {
  int32_t id;
  CFNetServiceRef service;         // retained
  CFStringRef name, domain, type;  // retained: what makes a finding the same service
};

constexpr int32_t kLastServiceId = 0x7FFFFFFF;

// Main thread only. The entries live in platform memory (counted by the
// failure injection); `services` owns them and each retained object.
KnownService* services = nullptr;
int32_t serviceCount = 0, serviceCapacity = 0;
int32_t lastId = 0;

bool SameText(CFStringRef a, CFStringRef b) {
  if (!a || !b) return a == b;
  return Cf().CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

void Retain(CFTypeRef object) {
  if (object) Cf().CFRetain(object);
}
void Release(CFTypeRef object) {
  if (object) Cf().CFRelease(object);
}

bool Grow() {
  const int32_t capacity = serviceCapacity == 0 ? 16 : serviceCapacity * 2;
  if (capacity <= serviceCapacity || static_cast<uint64_t>(capacity) > kLastServiceId) return false;
  auto* grown = static_cast<KnownService*>(plat::AllocFixed(sizeof(KnownService) * static_cast<size_t>(capacity)));
  if (!grown) return false;
  if (services) std::memcpy(grown, services, sizeof(KnownService) * static_cast<size_t>(serviceCount));
  plat::FreeFixed(services);
  services = grown;
  serviceCapacity = capacity;
  return true;
}

}  // namespace

int32_t KeepService(CFNetServiceRef service, CFStringRef type) {
  if (!service) return 0;
  const DiscoveryEntryPoints& cf = Cf();
  CFStringRef name = cf.CFNetServiceGetName(service);
  CFStringRef domain = cf.CFNetServiceGetDomain(service);
  for (int32_t i = 0; i < serviceCount; ++i) {
    KnownService& known = services[i];
    if (!SameText(known.name, name) || !SameText(known.domain, domain) || !SameText(known.type, type)) continue;
    // The latest finding carries what the service announces now.
    Retain(service);
    Release(known.service);
    known.service = service;
    return known.id;
  }
  if (lastId == kLastServiceId) return 0;
  if (serviceCount == serviceCapacity && !Grow()) return 0;
  KnownService& known = services[serviceCount++];
  known.id = ++lastId;
  known.service = service;
  known.name = name;
  known.domain = domain;
  known.type = type;
  Retain(service);
  Retain(name);
  Retain(domain);
  Retain(type);
  return known.id;
}

CFNetServiceRef FindService(int32_t id) {
  if (id <= 0 || id > lastId) return nullptr;
  // Entries are in the order of their ids (every new id is appended).
  for (int32_t i = 0; i < serviceCount; ++i)
    if (services[i].id == id) return services[i].service;
  return nullptr;
}

void ReleaseServiceTable() {
  for (int32_t i = 0; i < serviceCount; ++i) {
    Release(services[i].service);
    Release(services[i].name);
    Release(services[i].domain);
    Release(services[i].type);
  }
  plat::FreeFixed(services);
  services = nullptr;
  serviceCount = serviceCapacity = 0;
  // lastId stays: an id is never handed out twice while the library is
  // loaded.
}

}  // namespace discovery
