// An event handler for the host's own tests. Attach writes 42 into field 211
// and 7 into the status; every delivered message is written into the host
// variables msgId, msgFirst, msgSecond and msgWindow (those that exist)
// before the host procedure "OnMessage" runs; attach and detach run
// "HandlerAttached" and "HandlerDetached". Built twice, 8-bit and Unicode
// (SOCKWELL_UNICODE).
#include <cstdint>

#include "hostapi/host_interface.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "tests/host/test_ext_host.h"

namespace {

using namespace hostapi;
using testext::HostAccess;

constexpr int32_t kAttachResult = 42;
constexpr int32_t kAttachStatus = 7;

#ifdef SOCKWELL_UNICODE
constexpr char kKind[kKindResourceSize] = {'U', 'E', 'V', 'H', 1};
#else
constexpr char kKind[kKindResourceSize] = {'7', 'E', 'V', 'H', 1};
#endif
constexpr plat::DataResource kData[] = {{kKindResource, kKind, sizeof kKind}};
constexpr plat::StringResource kStrings[] = {{1, u"HostTestHandler"}};

void SetIfDefined(const HostAccess& host, const testext::Text& name, double value) {
  const int16_t ref = host.FindField(name);
  if (ref != 0) host.SetNumber(ref, value);
}

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

HOST_ENTRY int32_t Sockherald(intptr_t windowMessage, intptr_t result, intptr_t message, intptr_t status,
                              intptr_t window, intptr_t, intptr_t, hostapi::HostCallback callback) {
  const HostAccess host(callback);
  switch (message) {
    case kMessageLoad:
      host.SetNumber(kFirstParamRef, kAttachResult);
      *reinterpret_cast<int32_t*>(status) = kAttachStatus;
      host.CallHandlerProcedure(U"HandlerAttached");
      break;
    case kMessageCall: {
      const auto* delivered = reinterpret_cast<const plat::WindowMessage*>(windowMessage);
      SetIfDefined(host, U"msgId", delivered->message);
      SetIfDefined(host, U"msgFirst", static_cast<double>(delivered->firstParam));
      SetIfDefined(host, U"msgSecond", static_cast<double>(delivered->secondParam));
      SetIfDefined(host, U"msgWindow", delivered->window == window ? 1 : 0);
      host.CallHandlerProcedure(U"OnMessage");
      break;
    }
    case kMessageUnload:
      host.CallHandlerProcedure(U"HandlerDetached");
      break;
    default:
      break;
  }
  *reinterpret_cast<int32_t*>(result) = 0;
  return 0;
}
