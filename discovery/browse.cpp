// TCP.GetNetServices: browses for the services of one type in one domain
// and fills a host list with them, one row per service, leaving out the
// services this process announces itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/binding.h"
#include "discovery/commands.h"
#include "discovery/services.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/netinfo.h"
#include "platform/sockets.h"

namespace discovery {

namespace {

using namespace frame;

constexpr int16_t kListType = 16;
constexpr int kMaxParamText = 255;
// A name, domain or host of at most 4095 characters is taken.
constexpr CFIndex kMaxServiceText = 4096;
constexpr int kBrowseSlices = 8;
constexpr CFTimeInterval kBrowseSlice = 0.25;
constexpr const char* kUnprintable = "Found service with unprintable characters in name";

// One browse, on the host's thread: the browse callback's information.
struct Browse {
  SharedState* state;
  CFStringRef type;
  // Every IPv4 address of this machine (network order): a service at one of
  // them and at the port of one of our net-service sessions is our own.
  std::vector<uint32_t> localAddresses;
  ReturnCode failure = kDone;
};

std::vector<uint32_t> LocalAddresses(const SharedState* state) {
  std::vector<uint32_t> addresses;
  for (uint32_t address : state->localAddress)
    if (address != 0) addresses.push_back(address);
  std::vector<plat::AdapterInfo> adapters;
  if (plat::ReadAdapterTable(&adapters) == plat::AdapterTableResult::Done)
    for (const plat::AdapterInfo& adapter : adapters)
      for (const plat::AdapterAddress& address : adapter.addresses) addresses.push_back(address.address);
  return addresses;
}

bool IsLocal(const Browse& browse, uint32_t address) {
  // The whole loopback network is this machine's.
  if ((reinterpret_cast<const uint8_t*>(&address))[0] == 127) return true;
  for (uint32_t local : browse.localAddresses)
    if (local == address) return true;
  return false;
}

// True when `service`'s text went into `buffer` (MacRoman, at most 4095
// characters).
bool TextOf(CFStringRef string, char (&buffer)[kMaxServiceText]) {
  buffer[0] = 0;
  return string && Cf().CFStringGetCString(string, buffer, kMaxServiceText, kCFStringEncodingMacRoman);
}

// An IPv4 socket address of the service: the data of one entry of its
// addressing, when it is one.
bool Ipv4AddressOf(CFTypeRef entry, plat::SocketAddress* address) {
  const DiscoveryEntryPoints& cf = Cf();
  if (!entry || cf.CFGetTypeID(entry) != cf.CFDataGetTypeID()) return false;
  auto data = static_cast<CFDataRef>(entry);
  if (cf.CFDataGetLength(data) < static_cast<CFIndex>(sizeof *address)) return false;
  std::memcpy(address, cf.CFDataGetBytePtr(data), sizeof *address);
  return address->family == 2;
}

void SetCellNumber(int16_t list, int32_t row, int16_t column, unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", value);
  SetCellText(list, row, column, text);
}

// True when a service at `address` (network order) and `port` (host order)
// is one this process announces: the address is one of this machine's and a
// net-service session in use is registered with that port.
bool FindOwnService(const Browse& browse, uint32_t address, uint16_t port) {
  if (!IsLocal(browse, address)) return false;
  for (int i = 0; i < kSessionCount; ++i) {
    const Session& session = browse.state->sessions[i];
    if (session.inUse && session.connections && session.isNetService.load() && session.service.port == port)
      return true;
  }
  return false;
}

void AddRow(Browse& browse, CFNetServiceRef service, const char* rowText) {
  SharedState* state = browse.state;
  const DiscoveryEntryPoints& cf = Cf();
  // A resolve with no time-out answers from what browsing learned; it
  // never waits for a service that does not answer.
  CFStreamError error{};
  (void)cf.CFNetServiceResolveWithTimeout(service, 0, &error);
  char hostText[kMaxServiceText];
  if (!TextOf(cf.CFNetServiceGetTargetHost(service), hostText)) hostText[0] = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  bool own = false;
  if (CFArrayRef addressing = cf.CFNetServiceGetAddressing(service)) {
    const CFIndex count = cf.CFArrayGetCount(addressing);
    for (CFIndex i = 0; i < count; ++i) {
      plat::SocketAddress entry;
      if (!Ipv4AddressOf(cf.CFArrayGetValueAtIndex(addressing, i), &entry)) continue;
      address = entry.address;
      port = plat::PortOf(entry);
      if (FindOwnService(browse, address, port)) own = true;
    }
  }
  if (own) return;
  const int32_t id = KeepService(service, browse.type);
  if (id == 0) {
    browse.failure = kNoMemory;
    return;
  }
  const ListColumns& columns = state->listColumns;
  const int16_t list = columns.listRef;
  const int32_t row = ++state->discovery.browseRowCount;
  AppendListRow(list, row);
  SetCellText(list, row, columns.columnRefs[0], rowText);
  SetCellNumber(list, row, columns.columnRefs[1], static_cast<unsigned long long>(id));
  if (columns.columnCount > 2) SetCellText(list, row, columns.columnRefs[2], hostText);
  // The IP number: the address bytes in network order read as one
  // little-endian integer.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  const uint32_t ipNumber = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  if (columns.columnCount > 3) SetCellNumber(list, row, columns.columnRefs[3], ipNumber);
  if (columns.columnCount > 4) SetCellNumber(list, row, columns.columnRefs[4], port);
}

// Called by the browser inside the run loop for every item found or
// removed.
void BrowseCallback(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef item, CFStreamError*, void* info) {
  auto* browse = static_cast<Browse*>(info);
  SharedState* state = browse->state;
  if (flags & (kCFNetServiceFlagIsDomain | kCFNetServiceFlagRemove)) return;
  auto service = static_cast<CFNetServiceRef>(const_cast<void*>(item));
  const DiscoveryEntryPoints& cf = Cf();
  CFStringRef domain = service ? cf.CFNetServiceGetDomain(service) : nullptr;
  CFStringRef name = service ? cf.CFNetServiceGetName(service) : nullptr;
  if (!domain || !name) return;
  char nameText[kMaxServiceText], domainText[kMaxServiceText];
  const bool nameConverted = TextOf(name, nameText);
  const bool domainConverted = TextOf(domain, domainText);
  if (!nameConverted || !domainConverted || (!nameText[0] && !domainText[0])) {
    // The row is counted like any other, so the next service gets a row of
    // its own.
    const int32_t row = ++state->discovery.browseRowCount;
    AppendListRow(state->listColumns.listRef, row);
    SetCellText(state->listColumns.listRef, row, state->listColumns.columnRefs[0], kUnprintable);
  } else {
    std::string rowText = std::string(nameText) + "." + domainText;
    AddRow(*browse, service, rowText.c_str());
  }
  state->discovery.browseDone = (flags & kCFNetServiceFlagMoreComing) ? 0 : 1;
}

}  // namespace

ReturnCode GetNetServicesCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  char domainText[kMaxParamText + 1], typeText[kMaxParamText + 1];
  GetParamText(ParamRef(1), kMaxParamText, domainText);
  GetParamText(ParamRef(2), kMaxParamText, typeText);
  if (!typeText[0]) return kBadParameter;
  if (!FieldHasType(ParamRef(3), kListType)) return kBadParameter;
  SharedState* state = sharedState.load();
  ClearList(ParamRef(3));
  state->listColumns = ResolveListColumns(ParamRef(3));
  if (state->listColumns.listRef == 0 || state->listColumns.columnCount < 2) return kBadParameter;

  const DiscoveryEntryPoints& cf = Cf();
  CFStringRef domain = cf.CFStringCreateWithCString(nullptr, domainText, kCFStringEncodingMacRoman);
  CFStringRef type = cf.CFStringCreateWithCString(nullptr, typeText, kCFStringEncodingMacRoman);
  if (!domain || !type) {
    if (domain) cf.CFRelease(domain);
    if (type) cf.CFRelease(type);
    return kNoMemory;
  }
  state->discovery.browseDone = 0;
  state->discovery.browseRowCount = 0;
  cf.CFArrayRemoveAllValues(state->discovery.knownServices);

  Browse browse{state, type, LocalAddresses(state)};
  ReturnCode result = kDone;
  CFNetServiceClientContext context{0, &browse, nullptr, nullptr, nullptr};
  if (CFNetServiceBrowserRef browser = cf.CFNetServiceBrowserCreate(nullptr, BrowseCallback, &context)) {
    CFStringRef mode = state->discovery.runLoopMode;
    CFRunLoopRef loop = cf.CFRunLoopGetCurrent();
    cf.CFNetServiceBrowserScheduleWithRunLoop(browser, loop, mode);
    CFStreamError error{};
    if (!cf.CFNetServiceBrowserSearchForServices(browser, domain, type, &error)) {
      result = kNoSuchRecord;
    } else {
      // At most about 2 seconds: the callback runs inside these slices.
      for (int slice = 0; slice < kBrowseSlices && !state->discovery.browseDone; ++slice)
        (void)cf.CFRunLoopRunInMode(mode, kBrowseSlice, true);
    }
    cf.CFNetServiceBrowserUnscheduleFromRunLoop(browser, loop, mode);
    cf.CFNetServiceBrowserInvalidate(browser);
    cf.CFNetServiceBrowserStopSearch(browser, &error);
    cf.CFRelease(browser);
  }
  cf.CFRelease(domain);
  cf.CFRelease(type);
  return result != kDone ? result : browse.failure;
}

}  // namespace discovery
