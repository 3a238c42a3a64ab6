// A CFNetwork.dll that lacks one name of the 22 the binding needs
// (CFNetServiceUnscheduleFromRunLoop): it loads, and binding it fails. No
// function of it is ever called.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT const void* const kCFStreamPropertyShouldCloseNativeSocket = nullptr;
STUB_EXPORT const void* const kCFStreamPropertySocketRemoteNetService = nullptr;
STUB_EXPORT void CFStreamCreatePairWithSocketToNetService() {}
STUB_EXPORT void CFStreamCreatePairWithSocketToCFHost() {}
STUB_EXPORT void CFNetServiceBrowserCreate() {}
STUB_EXPORT void CFNetServiceBrowserInvalidate() {}
STUB_EXPORT void CFNetServiceSetClient() {}
STUB_EXPORT void CFNetServiceGetDomain() {}
STUB_EXPORT void CFNetServiceGetName() {}
STUB_EXPORT void CFNetServiceBrowserScheduleWithRunLoop() {}
STUB_EXPORT void CFNetServiceBrowserUnscheduleFromRunLoop() {}
STUB_EXPORT void CFNetServiceBrowserSearchForServices() {}
STUB_EXPORT void CFNetServiceBrowserStopSearch() {}
STUB_EXPORT void CFNetServiceGetAddressing() {}
STUB_EXPORT void CFNetServiceResolveWithTimeout() {}
STUB_EXPORT void CFHostCreateWithAddress() {}
STUB_EXPORT void CFNetServiceGetTargetHost() {}
STUB_EXPORT void CFNetServiceCancel() {}
STUB_EXPORT void CFNetServiceCreate() {}
STUB_EXPORT void CFNetServiceRegisterWithOptions() {}
STUB_EXPORT void CFNetServiceScheduleWithRunLoop() {}
