// A CFNetwork.dll that lacks one name of the 22 the binding needs: it
// loads, and binding it fails. Built twice: without
// CFNetServiceUnscheduleFromRunLoop, which browsing calls, and (with
// STUB_LACKS_UNCALLED) without kCFStreamPropertySocketRemoteNetService,
// which nothing calls but the binding requires all the same. No function
// of it is ever called.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT const void* const kCFStreamPropertyShouldCloseNativeSocket = nullptr;
#ifndef STUB_LACKS_UNCALLED
STUB_EXPORT const void* const kCFStreamPropertySocketRemoteNetService = nullptr;
#else
STUB_EXPORT void CFNetServiceUnscheduleFromRunLoop() {}
#endif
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
