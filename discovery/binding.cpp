// The binding of the two discovery libraries: the entry points looked up by
// name, the shared objects every discovery command uses, the dispatcher's
// preparation before a discovery command, and their release when the
// command library leaves.
#include "discovery/binding.h"

#include <cstring>

#include "discovery/loader.h"
#include "discovery/services.h"
#include "frame/shared_state.h"
#include "platform/blocks.h"
#include "platform/modules.h"

namespace discovery {

namespace {

using frame::SharedState;

// Filled by the host's thread before the first thread of ours calls the
// libraries; never cleared while the library is loaded (the libraries stay
// loaded for the process's life, so the addresses stay good).
DiscoveryEntryPoints entryPoints{};
bool bound = false;

#define DISCOVERY_COUNT(...) +1
constexpr int kCoreFoundationListed = 0 DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(DISCOVERY_COUNT, DISCOVERY_COUNT);
constexpr int kCFNetworkListed = 0 DISCOVERY_CF_NETWORK_ENTRY_POINTS(DISCOVERY_COUNT, DISCOVERY_COUNT);
#undef DISCOVERY_COUNT
static_assert(kCoreFoundationListed == kCoreFoundationEntryPoints);
static_assert(kCFNetworkListed == kCFNetworkEntryPoints);
static_assert(kCoreFoundationEntryPoints + kCFNetworkEntryPoints == frame::kDiscoveryEntryPoints);
static_assert(sizeof(CFStreamError) == sizeof(CFIndex) * 2, "{CFIndex domain; SInt32 error}, padded");
static_assert(sizeof(CFSocketNativeHandle) == sizeof(int));

// The private run-loop mode of every run loop, source, stream, browser and
// service of the system.
constexpr const char* kRunLoopModeText = "sockwell";
// Open completed, bytes available (read) or can accept bytes (write), error, end.
constexpr int32_t kReadStreamEvents = 27;
constexpr int32_t kWriteStreamEvents = 29;
constexpr CFDateFormatterStyle kMediumDate = 2;
constexpr CFDateFormatterStyle kLongTime = 3;

// Copies the looked-up addresses into the typed table, in list order.
void FillTable(void* const* addresses) {
  int i = 0;
#define DISCOVERY_FILL_DATA(name) entryPoints.name##Address = addresses[i++];
#define DISCOVERY_FILL_FUNCTION(name, type) entryPoints.name = reinterpret_cast<EntryPoint<type>>(addresses[i++]);
  DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(DISCOVERY_FILL_DATA, DISCOVERY_FILL_FUNCTION)
  DISCOVERY_CF_NETWORK_ENTRY_POINTS(DISCOVERY_FILL_DATA, DISCOVERY_FILL_FUNCTION)
#undef DISCOVERY_FILL_DATA
#undef DISCOVERY_FILL_FUNCTION
}

// The shared block keeps the objects untyped.
template <typename Object>
void ReleaseObject(Object** object) {
  if (*object) entryPoints.CFRelease(*object);
  *object = nullptr;
}

}  // namespace

const char* const kDiscoveryEntryPointNames[] = {
#define DISCOVERY_NAME_DATA(name) #name,
#define DISCOVERY_NAME_FUNCTION(name, type) #name,
    DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(DISCOVERY_NAME_DATA, DISCOVERY_NAME_FUNCTION)
        DISCOVERY_CF_NETWORK_ENTRY_POINTS(DISCOVERY_NAME_DATA, DISCOVERY_NAME_FUNCTION)
#undef DISCOVERY_NAME_DATA
#undef DISCOVERY_NAME_FUNCTION
};

const DiscoveryEntryPoints& Cf() { return entryPoints; }
bool DiscoveryBound() { return bound; }

bool BindDiscoveryEntryPoints(SharedState* state) {
  state->discovery.coreFoundationModule = nullptr;
  state->discovery.cfNetworkModule = nullptr;
  for (void*& address : state->discovery.entryPoints) address = nullptr;
  if (!FindSupportFolder()) return false;
  if (LoadDiscoveryLibraries(state) != frame::kDone) return false;
  plat::ModuleHandle core = state->discovery.coreFoundationModule;
  plat::ModuleHandle network = state->discovery.cfNetworkModule;
  bool complete = true;
  for (int i = 0; i < frame::kDiscoveryEntryPoints; ++i) {
    plat::ModuleHandle from = i < kCoreFoundationEntryPoints ? core : network;
    state->discovery.entryPoints[i] = plat::FindSymbol(from, kDiscoveryEntryPointNames[i]);
    if (!state->discovery.entryPoints[i]) complete = false;
  }
  if (!complete) return false;
  // Published once: a table a thread may already call through is not
  // written again (the same addresses would come back anyway).
  if (!bound) {
    FillTable(state->discovery.entryPoints);
    bound = true;
  }
  return true;
}

void InitDiscoveryObjects(SharedState* state) {
  // discovery.runLoopActive is not touched: net-service servers of other sessions may
  // be running on it.
  state->discovery.browseDone = 0;
  const DiscoveryEntryPoints& cf = entryPoints;
  state->discovery.knownServices = cf.CFArrayCreateMutable(nullptr, 0, nullptr);
  state->discovery.runLoopMode = cf.CFStringCreateWithCString(nullptr, kRunLoopModeText, kCFStringEncodingMacRoman);
  // Both or neither: the dispatcher makes them again while knownServices is
  // none, so a mode made without it would be made twice.
  if (!state->discovery.knownServices || !state->discovery.runLoopMode) {
    ReleaseObject(&state->discovery.knownServices);
    ReleaseObject(&state->discovery.runLoopMode);
    return;
  }
  state->discovery.readStreamEvents = kReadStreamEvents;
  state->discovery.writeStreamEvents = kWriteStreamEvents;
  if (CFCalendarRef calendar = cf.CFCalendarCopyCurrent()) {
    state->discovery.timeZone = cf.CFCalendarCopyTimeZone(calendar);
    cf.CFRelease(calendar);
  }
  if (CFLocaleRef locale = cf.CFLocaleCopyCurrent()) {
    state->discovery.dateFormatter = cf.CFDateFormatterCreate(nullptr, locale, kMediumDate, kLongTime);
    cf.CFRelease(locale);
  }
}

frame::ReturnCode PrepareDiscovery(SharedState* state) {
  if (!state->discovery.coreFoundationModule && LoadDiscoveryLibraries(state) != frame::kDone)
    return frame::kDiscoveryUnavailable;
  if (!state->discovery.knownServices || !bound) {
    if (!BindDiscoveryEntryPoints(state)) return frame::kDiscoveryUnavailable;
    if (!state->discovery.knownServices) InitDiscoveryObjects(state);
    // Without the shared objects no discovery command can work; the next
    // one tries to make them again.
    if (!state->discovery.knownServices) return frame::kNoMemory;
  }
  return frame::kDone;
}

void ReleaseDiscovery(SharedState* state) {
  if (!bound) return;
  ReleaseServiceTable();
  ReleaseObject(&state->discovery.knownServices);
  ReleaseObject(&state->discovery.runLoopMode);
  ReleaseObject(&state->discovery.timeZone);
  ReleaseObject(&state->discovery.dateFormatter);
  plat::FreeFixed(state->discovery.responseBuffer);
  state->discovery.responseBuffer = nullptr;
  state->discovery.responseCapacity = 0;
  state->discovery.responseLength = 0;
}

}  // namespace discovery
