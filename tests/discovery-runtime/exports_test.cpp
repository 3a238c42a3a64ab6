// The two libraries load by their file names, joined to the support folder
// as a binding joins them, and every entry point the command library binds
// resolves by name from the library it belongs to.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "discovery-runtime/cf_api.h"
#include "discovery-runtime/names.h"

namespace {

const char* const kCoreFoundationNames[] = {
    "kCFBooleanTrue",
    "kCFAllocatorNull",
    "kCFTypeArrayCallBacks",
    "kCFTypeDictionaryValueCallBacks",
    "kCFTypeDictionaryKeyCallBacks",
    "CFRetain",
    "CFRelease",
    "CFGetTypeID",
    "CFRunLoopGetCurrent",
    "CFRunLoopCopyCurrentMode",
    "CFRunLoopAddSource",
    "CFRunLoopRemoveSource",
    "CFRunLoopRunInMode",
    "CFRunLoopWakeUp",
    "CFSocketCreateRunLoopSource",
    "CFSocketGetNative",
    "CFLocaleCopyCurrent",
    "CFDateFormatterCreate",
    "CFCalendarCopyCurrent",
    "CFCalendarCopyTimeZone",
    "CFAbsoluteTimeGetCurrent",
    "CFArrayCreateMutable",
    "CFArrayRemoveAllValues",
    "CFArrayAppendValue",
    "CFArrayInsertValueAtIndex",
    "CFArrayGetValueAtIndex",
    "CFArrayGetCount",
    "CFDictionaryCreateMutable",
    "CFDictionaryAddValue",
    "CFDictionaryGetCount",
    "CFDictionaryGetKeysAndValues",
    "CFDictionaryGetValue",
    "CFPropertyListCreateFromXMLData",
    "CFPropertyListCreateXMLData",
    "CFDataCreate",
    "CFDataCreateWithBytesNoCopy",
    "CFDataGetTypeID",
    "CFDataGetBytePtr",
    "CFDataGetLength",
    "CFStringCreateWithCString",
    "CFStringGetCString",
    "CFStringGetCStringPtr",
    "CFStringGetTypeID",
    "CFStringCompare",
    "CFStringGetLength",
    "CFReadStreamOpen",
    "CFReadStreamClose",
    "CFReadStreamSetProperty",
    "CFReadStreamCopyProperty",
    "CFReadStreamSetClient",
    "CFReadStreamScheduleWithRunLoop",
    "CFReadStreamUnscheduleFromRunLoop",
    "CFReadStreamGetStatus",
    "CFReadStreamGetError",
    "CFReadStreamRead",
    "CFWriteStreamOpen",
    "CFWriteStreamClose",
    "CFWriteStreamSetClient",
    "CFWriteStreamSetProperty",
    "CFWriteStreamCopyProperty",
    "CFWriteStreamScheduleWithRunLoop",
    "CFWriteStreamUnscheduleFromRunLoop",
    "CFWriteStreamGetStatus",
    "CFWriteStreamGetError",
    "CFWriteStreamWrite",
    "CFWriteStreamCanAcceptBytes",
    "CFStreamCreatePairWithSocket",
    "CFSocketCreate",
    "CFSocketCreateWithNative",
    "CFSocketCopyPeerAddress",
    "CFSocketCopyAddress",
    "CFSocketSetSocketFlags",
    "CFSocketInvalidate",
};

const char* const kCFNetworkNames[] = {
    "kCFStreamPropertyShouldCloseNativeSocket",
    "kCFStreamPropertySocketRemoteNetService",
    "CFStreamCreatePairWithSocketToNetService",
    "CFStreamCreatePairWithSocketToCFHost",
    "CFNetServiceBrowserCreate",
    "CFNetServiceBrowserInvalidate",
    "CFNetServiceSetClient",
    "CFNetServiceGetDomain",
    "CFNetServiceGetName",
    "CFNetServiceBrowserScheduleWithRunLoop",
    "CFNetServiceBrowserUnscheduleFromRunLoop",
    "CFNetServiceBrowserSearchForServices",
    "CFNetServiceBrowserStopSearch",
    "CFNetServiceGetAddressing",
    "CFNetServiceResolveWithTimeout",
    "CFHostCreateWithAddress",
    "CFNetServiceGetTargetHost",
    "CFNetServiceCancel",
    "CFNetServiceCreate",
    "CFNetServiceRegisterWithOptions",
    "CFNetServiceScheduleWithRunLoop",
    "CFNetServiceUnscheduleFromRunLoop",
};

std::string Joined(const char* file) {
  // The support folder as the settings give it, without a trailing
  // separator; the loader adds the backslash.
  char path[4096];
  EXPECT_TRUE(DiscoveryJoinLibraryPath(DISCOVERY_RUNTIME_DIR, file, path, sizeof path));
  return path;
}

TEST(RuntimeExports, AllNinetyFiveNamesResolveFromTheirLibrary) {
  static_assert(sizeof kCoreFoundationNames / sizeof *kCoreFoundationNames == 73);
  static_assert(sizeof kCFNetworkNames / sizeof *kCFNetworkNames == 22);
  void* core = dlopen(Joined(DISCOVERY_CORE_FOUNDATION_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(core, nullptr) << dlerror();
  void* network = dlopen(Joined(DISCOVERY_CF_NETWORK_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(network, nullptr) << dlerror();
  for (const char* name : kCoreFoundationNames) EXPECT_NE(dlsym(core, name), nullptr) << name;
  for (const char* name : kCFNetworkNames) EXPECT_NE(dlsym(network, name), nullptr) << name;

  // Loaded with local scope, the network library still uses the one core
  // library: an object it makes is known by the core's type functions.
  auto create = reinterpret_cast<CFNetServiceRef (*)(CFAllocatorRef, CFStringRef, CFStringRef, CFStringRef, SInt32)>(
      dlsym(network, "CFNetServiceCreate"));
  auto makeString = reinterpret_cast<CFStringRef (*)(CFAllocatorRef, const char*, CFStringEncoding)>(
      dlsym(core, "CFStringCreateWithCString"));
  auto typeOf = reinterpret_cast<CFTypeID (*)(CFTypeRef)>(dlsym(core, "CFGetTypeID"));
  auto release = reinterpret_cast<void (*)(CFTypeRef)>(dlsym(core, "CFRelease"));
  auto serviceType = reinterpret_cast<CFTypeID (*)()>(dlsym(network, "CFNetServiceGetTypeID"));
  CFStringRef text = makeString(nullptr, "x", kCFStringEncodingASCII);
  CFNetServiceRef service = create(nullptr, text, text, text, 1);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(typeOf(service), serviceType());
  // The data symbols are variables read through their address.
  auto trueValue = static_cast<const CFBooleanRef*>(dlsym(core, "kCFBooleanTrue"));
  EXPECT_EQ(typeOf(*trueValue), reinterpret_cast<CFTypeID (*)()>(dlsym(core, "CFBooleanGetTypeID"))());
  release(service);
  release(text);
  dlclose(network);
  dlclose(core);
}

TEST(RuntimeExports, TheJoiningRuleTakesABackslashAsTheSeparator) {
  struct Case {
    const char* folder;
    const char* expected;
  } cases[] = {
      {"/opt/rt", "/opt/rt/CoreFoundation.dll"},
      {"/opt/rt\\", "/opt/rt/CoreFoundation.dll"},
      {"\\opt\\rt", "/opt/rt/CoreFoundation.dll"},
  };
  for (const Case& c : cases) {
    char path[64];
    ASSERT_TRUE(DiscoveryJoinLibraryPath(c.folder, DISCOVERY_CORE_FOUNDATION_FILE, path, sizeof path));
    EXPECT_STREQ(path, c.expected);
  }
  char tiny[8];
  EXPECT_FALSE(DiscoveryJoinLibraryPath("/opt/rt", DISCOVERY_CORE_FOUNDATION_FILE, tiny, sizeof tiny));
}

}  // namespace
