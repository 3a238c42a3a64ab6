// The bound entry points of the two discovery libraries (CoreFoundation.dll
// and CFNetwork.dll), as the rest of discovery/ calls them. The libraries
// are loaded by file name from the support folder and never linked, so this
// header declares the types of their C interface itself, with the widths of
// the platform's C ABI (CFIndex a signed long, CFSocketNativeHandle an int,
// CFStreamError {CFIndex domain; SInt32 error}).
//
// Every call goes through Cf(): `Cf().CFRelease(object)`. The members are
// named exactly like the libraries' functions. The data symbols are
// variables of the libraries: their addresses are bound, and the accessors
// (`Cf().kCFBooleanTrue()`) read through the address at each use.
//
// Threads: Cf() is filled by the host's thread when a discovery command
// first binds, before any thread of ours calls the libraries, and it is not
// written again while the library is loaded; any thread may call through
// it after that.
#pragma once

#include <cstdint>

#include "frame/opaque_objects.h"
#include "frame/return_codes.h"

namespace frame {
struct SharedState;
}

namespace discovery {

// ---- The libraries' types ----------------------------------------------------

using CFTypeRef = const void*;
using CFTypeID = unsigned long;
using CFIndex = signed long;
using CFOptionFlags = unsigned long;
using Boolean = unsigned char;
using UInt8 = uint8_t;
using SInt32 = int32_t;
using CFStringEncoding = uint32_t;
using CFTimeInterval = double;
using CFAbsoluteTime = double;
using CFComparisonResult = CFIndex;
using CFPropertyListRef = const void*;
using CFStreamStatus = CFIndex;
using CFStreamEventType = CFOptionFlags;
using CFSocketCallBackType = CFOptionFlags;
using CFSocketNativeHandle = int;
using CFDateFormatterStyle = CFIndex;

// Opaque objects, each a CFTypeRef.
using CFAllocatorRef = const struct CFOpaqueAllocator*;
using CFStringRef = const frame::CFOpaqueString*;
using CFDataRef = const frame::CFOpaqueData*;
using CFArrayRef = const frame::CFOpaqueArray*;
using CFMutableArrayRef = frame::CFOpaqueArray*;
using CFDictionaryRef = const struct CFOpaqueDictionary*;
using CFMutableDictionaryRef = struct CFOpaqueDictionary*;
using CFBooleanRef = const struct CFOpaqueBoolean*;
using CFRunLoopRef = frame::CFOpaqueRunLoop*;
using CFRunLoopSourceRef = frame::CFOpaqueRunLoopSource*;
using CFSocketRef = frame::CFOpaqueSocket*;
using CFReadStreamRef = struct CFOpaqueReadStream*;
using CFWriteStreamRef = struct CFOpaqueWriteStream*;
using CFLocaleRef = const struct CFOpaqueLocale*;
using CFCalendarRef = struct CFOpaqueCalendar*;
using CFTimeZoneRef = const frame::CFOpaqueTimeZone*;
using CFDateFormatterRef = frame::CFOpaqueDateFormatter*;
using CFNetServiceRef = frame::CFOpaqueNetService*;
using CFNetServiceBrowserRef = struct CFOpaqueNetServiceBrowser*;
using CFHostRef = struct CFOpaqueHost*;

// Only ever passed by address (the libraries' callback tables).
struct CFArrayCallBacks;
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;

// An error record: the domain, then the error number in it.
struct CFStreamError {
  CFIndex domain;
  SInt32 error;
};

// The client contexts of streams, net services and browsers.
struct CFStreamClientContext {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
};
using CFNetServiceClientContext = CFStreamClientContext;

struct CFSocketContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};

using CFSocketCallBack = void (*)(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address, const void* data,
                                  void* info);
using CFReadStreamClientCallBack = void (*)(CFReadStreamRef stream, CFStreamEventType type, void* info);
using CFWriteStreamClientCallBack = void (*)(CFWriteStreamRef stream, CFStreamEventType type, void* info);
using CFNetServiceClientCallBack = void (*)(CFNetServiceRef service, CFStreamError* error, void* info);
using CFNetServiceBrowserClientCallBack = void (*)(CFNetServiceBrowserRef browser, CFOptionFlags flags,
                                                   CFTypeRef domainOrService, CFStreamError* error, void* info);

// Values of the interface that the commands use.
inline constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStreamStatus kCFStreamStatusOpening = 1;
inline constexpr CFStreamStatus kCFStreamStatusOpen = 2;
inline constexpr CFStreamStatus kCFStreamStatusAtEnd = 5;
inline constexpr CFStreamStatus kCFStreamStatusClosed = 6;
inline constexpr CFStreamStatus kCFStreamStatusError = 7;
inline constexpr CFStreamEventType kCFStreamEventOpenCompleted = 1;
inline constexpr CFStreamEventType kCFStreamEventHasBytesAvailable = 2;
inline constexpr CFStreamEventType kCFStreamEventCanAcceptBytes = 4;
inline constexpr CFStreamEventType kCFStreamEventErrorOccurred = 8;
inline constexpr CFStreamEventType kCFStreamEventEndEncountered = 16;
inline constexpr CFOptionFlags kCFNetServiceFlagMoreComing = 1;
inline constexpr CFOptionFlags kCFNetServiceFlagIsDomain = 2;
inline constexpr CFOptionFlags kCFNetServiceFlagRemove = 8;
inline constexpr CFIndex kCFCompareEqualTo = 0;

// ---- The 95 entry points, in the order they are looked up -----------------------
//
// DISCOVERY_DATA(name) is a data symbol, DISCOVERY_FUNCTION(name, type) a
// function; the first 73 come from CoreFoundation.dll, the last 22 from
// CFNetwork.dll.

#define DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(DISCOVERY_DATA, DISCOVERY_FUNCTION)                                  \
  DISCOVERY_DATA(kCFBooleanTrue)                                                                                    \
  DISCOVERY_DATA(kCFAllocatorNull)                                                                                  \
  DISCOVERY_DATA(kCFTypeArrayCallBacks)                                                                             \
  DISCOVERY_DATA(kCFTypeDictionaryValueCallBacks)                                                                   \
  DISCOVERY_DATA(kCFTypeDictionaryKeyCallBacks)                                                                     \
  DISCOVERY_FUNCTION(CFRetain, CFTypeRef(CFTypeRef))                                                                \
  DISCOVERY_FUNCTION(CFRelease, void(CFTypeRef))                                                                    \
  DISCOVERY_FUNCTION(CFGetTypeID, CFTypeID(CFTypeRef))                                                              \
  DISCOVERY_FUNCTION(CFRunLoopGetCurrent, CFRunLoopRef())                                                           \
  DISCOVERY_FUNCTION(CFRunLoopCopyCurrentMode, CFStringRef(CFRunLoopRef))                                           \
  DISCOVERY_FUNCTION(CFRunLoopAddSource, void(CFRunLoopRef, CFRunLoopSourceRef, CFStringRef))                       \
  DISCOVERY_FUNCTION(CFRunLoopRemoveSource, void(CFRunLoopRef, CFRunLoopSourceRef, CFStringRef))                    \
  DISCOVERY_FUNCTION(CFRunLoopRunInMode, SInt32(CFStringRef, CFTimeInterval, Boolean))                              \
  DISCOVERY_FUNCTION(CFRunLoopWakeUp, void(CFRunLoopRef))                                                           \
  DISCOVERY_FUNCTION(CFSocketCreateRunLoopSource, CFRunLoopSourceRef(CFAllocatorRef, CFSocketRef, CFIndex))         \
  DISCOVERY_FUNCTION(CFSocketGetNative, CFSocketNativeHandle(CFSocketRef))                                          \
  DISCOVERY_FUNCTION(CFLocaleCopyCurrent, CFLocaleRef())                                                            \
  DISCOVERY_FUNCTION(CFDateFormatterCreate,                                                                         \
                     CFDateFormatterRef(CFAllocatorRef, CFLocaleRef, CFDateFormatterStyle, CFDateFormatterStyle))   \
  DISCOVERY_FUNCTION(CFCalendarCopyCurrent, CFCalendarRef())                                                        \
  DISCOVERY_FUNCTION(CFCalendarCopyTimeZone, CFTimeZoneRef(CFCalendarRef))                                          \
  DISCOVERY_FUNCTION(CFAbsoluteTimeGetCurrent, CFAbsoluteTime())                                                    \
  DISCOVERY_FUNCTION(CFArrayCreateMutable, CFMutableArrayRef(CFAllocatorRef, CFIndex, const CFArrayCallBacks*))     \
  DISCOVERY_FUNCTION(CFArrayRemoveAllValues, void(CFMutableArrayRef))                                               \
  DISCOVERY_FUNCTION(CFArrayAppendValue, void(CFMutableArrayRef, const void*))                                      \
  DISCOVERY_FUNCTION(CFArrayInsertValueAtIndex, void(CFMutableArrayRef, CFIndex, const void*))                      \
  DISCOVERY_FUNCTION(CFArrayGetValueAtIndex, const void*(CFArrayRef, CFIndex))                                      \
  DISCOVERY_FUNCTION(CFArrayGetCount, CFIndex(CFArrayRef))                                                          \
  DISCOVERY_FUNCTION(CFDictionaryCreateMutable,                                                                     \
                     CFMutableDictionaryRef(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,               \
                                            const CFDictionaryValueCallBacks*))                                     \
  DISCOVERY_FUNCTION(CFDictionaryAddValue, void(CFMutableDictionaryRef, const void*, const void*))                  \
  DISCOVERY_FUNCTION(CFDictionaryGetCount, CFIndex(CFDictionaryRef))                                                \
  DISCOVERY_FUNCTION(CFDictionaryGetKeysAndValues, void(CFDictionaryRef, const void**, const void**))               \
  DISCOVERY_FUNCTION(CFDictionaryGetValue, const void*(CFDictionaryRef, const void*))                               \
  DISCOVERY_FUNCTION(CFPropertyListCreateFromXMLData,                                                               \
                     CFPropertyListRef(CFAllocatorRef, CFDataRef, CFOptionFlags, CFStringRef*))                     \
  DISCOVERY_FUNCTION(CFPropertyListCreateXMLData, CFDataRef(CFAllocatorRef, CFPropertyListRef))                     \
  DISCOVERY_FUNCTION(CFDataCreate, CFDataRef(CFAllocatorRef, const UInt8*, CFIndex))                                \
  DISCOVERY_FUNCTION(CFDataCreateWithBytesNoCopy, CFDataRef(CFAllocatorRef, const UInt8*, CFIndex, CFAllocatorRef)) \
  DISCOVERY_FUNCTION(CFDataGetTypeID, CFTypeID())                                                                   \
  DISCOVERY_FUNCTION(CFDataGetBytePtr, const UInt8*(CFDataRef))                                                     \
  DISCOVERY_FUNCTION(CFDataGetLength, CFIndex(CFDataRef))                                                           \
  DISCOVERY_FUNCTION(CFStringCreateWithCString, CFStringRef(CFAllocatorRef, const char*, CFStringEncoding))         \
  DISCOVERY_FUNCTION(CFStringGetCString, Boolean(CFStringRef, char*, CFIndex, CFStringEncoding))                    \
  DISCOVERY_FUNCTION(CFStringGetCStringPtr, const char*(CFStringRef, CFStringEncoding))                             \
  DISCOVERY_FUNCTION(CFStringGetTypeID, CFTypeID())                                                                 \
  DISCOVERY_FUNCTION(CFStringCompare, CFComparisonResult(CFStringRef, CFStringRef, CFOptionFlags))                  \
  DISCOVERY_FUNCTION(CFStringGetLength, CFIndex(CFStringRef))                                                       \
  DISCOVERY_FUNCTION(CFReadStreamOpen, Boolean(CFReadStreamRef))                                                    \
  DISCOVERY_FUNCTION(CFReadStreamClose, void(CFReadStreamRef))                                                      \
  DISCOVERY_FUNCTION(CFReadStreamSetProperty, Boolean(CFReadStreamRef, CFStringRef, CFTypeRef))                     \
  DISCOVERY_FUNCTION(CFReadStreamCopyProperty, CFTypeRef(CFReadStreamRef, CFStringRef))                             \
  DISCOVERY_FUNCTION(CFReadStreamSetClient,                                                                         \
                     Boolean(CFReadStreamRef, CFOptionFlags, CFReadStreamClientCallBack, CFStreamClientContext*))   \
  DISCOVERY_FUNCTION(CFReadStreamScheduleWithRunLoop, void(CFReadStreamRef, CFRunLoopRef, CFStringRef))             \
  DISCOVERY_FUNCTION(CFReadStreamUnscheduleFromRunLoop, void(CFReadStreamRef, CFRunLoopRef, CFStringRef))           \
  DISCOVERY_FUNCTION(CFReadStreamGetStatus, CFStreamStatus(CFReadStreamRef))                                        \
  DISCOVERY_FUNCTION(CFReadStreamGetError, CFStreamError(CFReadStreamRef))                                          \
  DISCOVERY_FUNCTION(CFReadStreamRead, CFIndex(CFReadStreamRef, UInt8*, CFIndex))                                   \
  DISCOVERY_FUNCTION(CFWriteStreamOpen, Boolean(CFWriteStreamRef))                                                  \
  DISCOVERY_FUNCTION(CFWriteStreamClose, void(CFWriteStreamRef))                                                    \
  DISCOVERY_FUNCTION(CFWriteStreamSetClient,                                                                        \
                     Boolean(CFWriteStreamRef, CFOptionFlags, CFWriteStreamClientCallBack, CFStreamClientContext*)) \
  DISCOVERY_FUNCTION(CFWriteStreamSetProperty, Boolean(CFWriteStreamRef, CFStringRef, CFTypeRef))                   \
  DISCOVERY_FUNCTION(CFWriteStreamCopyProperty, CFTypeRef(CFWriteStreamRef, CFStringRef))                           \
  DISCOVERY_FUNCTION(CFWriteStreamScheduleWithRunLoop, void(CFWriteStreamRef, CFRunLoopRef, CFStringRef))           \
  DISCOVERY_FUNCTION(CFWriteStreamUnscheduleFromRunLoop, void(CFWriteStreamRef, CFRunLoopRef, CFStringRef))         \
  DISCOVERY_FUNCTION(CFWriteStreamGetStatus, CFStreamStatus(CFWriteStreamRef))                                      \
  DISCOVERY_FUNCTION(CFWriteStreamGetError, CFStreamError(CFWriteStreamRef))                                        \
  DISCOVERY_FUNCTION(CFWriteStreamWrite, CFIndex(CFWriteStreamRef, const UInt8*, CFIndex))                          \
  DISCOVERY_FUNCTION(CFWriteStreamCanAcceptBytes, Boolean(CFWriteStreamRef))                                        \
  DISCOVERY_FUNCTION(CFStreamCreatePairWithSocket,                                                                  \
                     void(CFAllocatorRef, CFSocketNativeHandle, CFReadStreamRef*, CFWriteStreamRef*))               \
  DISCOVERY_FUNCTION(CFSocketCreate, CFSocketRef(CFAllocatorRef, SInt32, SInt32, SInt32, CFOptionFlags,             \
                                                 CFSocketCallBack, const CFSocketContext*))                         \
  DISCOVERY_FUNCTION(CFSocketCreateWithNative, CFSocketRef(CFAllocatorRef, CFSocketNativeHandle, CFOptionFlags,     \
                                                           CFSocketCallBack, const CFSocketContext*))               \
  DISCOVERY_FUNCTION(CFSocketCopyPeerAddress, CFDataRef(CFSocketRef))                                               \
  DISCOVERY_FUNCTION(CFSocketCopyAddress, CFDataRef(CFSocketRef))                                                   \
  DISCOVERY_FUNCTION(CFSocketSetSocketFlags, void(CFSocketRef, CFOptionFlags))                                      \
  DISCOVERY_FUNCTION(CFSocketInvalidate, void(CFSocketRef))

#define DISCOVERY_CF_NETWORK_ENTRY_POINTS(DISCOVERY_DATA, DISCOVERY_FUNCTION)                                         \
  DISCOVERY_DATA(kCFStreamPropertyShouldCloseNativeSocket)                                                            \
  DISCOVERY_DATA(kCFStreamPropertySocketRemoteNetService)                                                             \
  DISCOVERY_FUNCTION(CFStreamCreatePairWithSocketToNetService,                                                        \
                     void(CFAllocatorRef, CFNetServiceRef, CFReadStreamRef*, CFWriteStreamRef*))                      \
  DISCOVERY_FUNCTION(CFStreamCreatePairWithSocketToCFHost,                                                            \
                     void(CFAllocatorRef, CFHostRef, SInt32, CFReadStreamRef*, CFWriteStreamRef*))                    \
  DISCOVERY_FUNCTION(                                                                                                 \
      CFNetServiceBrowserCreate,                                                                                      \
      CFNetServiceBrowserRef(CFAllocatorRef, CFNetServiceBrowserClientCallBack, CFNetServiceClientContext*))          \
  DISCOVERY_FUNCTION(CFNetServiceBrowserInvalidate, void(CFNetServiceBrowserRef))                                     \
  DISCOVERY_FUNCTION(CFNetServiceSetClient,                                                                           \
                     Boolean(CFNetServiceRef, CFNetServiceClientCallBack, CFNetServiceClientContext*))                \
  DISCOVERY_FUNCTION(CFNetServiceGetDomain, CFStringRef(CFNetServiceRef))                                             \
  DISCOVERY_FUNCTION(CFNetServiceGetName, CFStringRef(CFNetServiceRef))                                               \
  DISCOVERY_FUNCTION(CFNetServiceBrowserScheduleWithRunLoop, void(CFNetServiceBrowserRef, CFRunLoopRef, CFStringRef)) \
  DISCOVERY_FUNCTION(CFNetServiceBrowserUnscheduleFromRunLoop,                                                        \
                     void(CFNetServiceBrowserRef, CFRunLoopRef, CFStringRef))                                         \
  DISCOVERY_FUNCTION(CFNetServiceBrowserSearchForServices,                                                            \
                     Boolean(CFNetServiceBrowserRef, CFStringRef, CFStringRef, CFStreamError*))                       \
  DISCOVERY_FUNCTION(CFNetServiceBrowserStopSearch, void(CFNetServiceBrowserRef, CFStreamError*))                     \
  DISCOVERY_FUNCTION(CFNetServiceGetAddressing, CFArrayRef(CFNetServiceRef))                                          \
  DISCOVERY_FUNCTION(CFNetServiceResolveWithTimeout, Boolean(CFNetServiceRef, CFTimeInterval, CFStreamError*))        \
  DISCOVERY_FUNCTION(CFHostCreateWithAddress, CFHostRef(CFAllocatorRef, CFDataRef))                                   \
  DISCOVERY_FUNCTION(CFNetServiceGetTargetHost, CFStringRef(CFNetServiceRef))                                         \
  DISCOVERY_FUNCTION(CFNetServiceCancel, void(CFNetServiceRef))                                                       \
  DISCOVERY_FUNCTION(CFNetServiceCreate,                                                                              \
                     CFNetServiceRef(CFAllocatorRef, CFStringRef, CFStringRef, CFStringRef, SInt32))                  \
  DISCOVERY_FUNCTION(CFNetServiceRegisterWithOptions, Boolean(CFNetServiceRef, CFOptionFlags, CFStreamError*))        \
  DISCOVERY_FUNCTION(CFNetServiceScheduleWithRunLoop, void(CFNetServiceRef, CFRunLoopRef, CFStringRef))               \
  DISCOVERY_FUNCTION(CFNetServiceUnscheduleFromRunLoop, void(CFNetServiceRef, CFRunLoopRef, CFStringRef))

inline constexpr int kCoreFoundationEntryPoints = 73;
inline constexpr int kCFNetworkEntryPoints = 22;

// The bound table: a typed pointer per function, the address of each data
// symbol (read through the accessors below).
template <typename Function>
using EntryPoint = Function*;

struct DiscoveryEntryPoints {
#define DISCOVERY_DECLARE_DATA(name) const void* name##Address;
#define DISCOVERY_DECLARE_FUNCTION(name, type) EntryPoint<type> name;
  DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(DISCOVERY_DECLARE_DATA, DISCOVERY_DECLARE_FUNCTION)
  DISCOVERY_CF_NETWORK_ENTRY_POINTS(DISCOVERY_DECLARE_DATA, DISCOVERY_DECLARE_FUNCTION)
#undef DISCOVERY_DECLARE_DATA
#undef DISCOVERY_DECLARE_FUNCTION

  // The data symbols, read at each use. The callback tables are passed by
  // address, so their accessors give the address.
  CFBooleanRef kCFBooleanTrue() const { return *static_cast<const CFBooleanRef*>(kCFBooleanTrueAddress); }
  CFAllocatorRef kCFAllocatorNull() const { return *static_cast<const CFAllocatorRef*>(kCFAllocatorNullAddress); }
  const CFArrayCallBacks* kCFTypeArrayCallBacks() const {
    return static_cast<const CFArrayCallBacks*>(kCFTypeArrayCallBacksAddress);
  }
  const CFDictionaryKeyCallBacks* kCFTypeDictionaryKeyCallBacks() const {
    return static_cast<const CFDictionaryKeyCallBacks*>(kCFTypeDictionaryKeyCallBacksAddress);
  }
  const CFDictionaryValueCallBacks* kCFTypeDictionaryValueCallBacks() const {
    return static_cast<const CFDictionaryValueCallBacks*>(kCFTypeDictionaryValueCallBacksAddress);
  }
  CFStringRef kCFStreamPropertyShouldCloseNativeSocket() const {
    return *static_cast<const CFStringRef*>(kCFStreamPropertyShouldCloseNativeSocketAddress);
  }
  CFStringRef kCFStreamPropertySocketRemoteNetService() const {
    return *static_cast<const CFStringRef*>(kCFStreamPropertySocketRemoteNetServiceAddress);
  }
};

// The table of this library, valid once DiscoveryBound() is true (the
// dispatcher binds before every command that needs the libraries, so a
// discovery command's handler may call through it without a check).
const DiscoveryEntryPoints& Cf();
bool DiscoveryBound();

// The names in the order they are looked up.
extern const char* const kDiscoveryEntryPointNames[];

// ---- Set-up, on the host's thread ------------------------------------------------

// Looks up all 95 names in the loaded libraries (loading them first); true
// only when every one was found. A missing name leaves discovery
// unavailable: the next discovery command tries again and fails the same way.
bool BindDiscoveryEntryPoints(frame::SharedState* state);
// Makes the shared objects (knownServices, runLoopMode, the stream event
// masks, the time zone and date formatter); knownServices and runLoopMode
// are made together or not at all.
void InitDiscoveryObjects(frame::SharedState* state);
// The dispatcher's step before a command that needs the libraries: loads,
// binds and initialises as needed. kDone; kDiscoveryUnavailable when the
// libraries or an entry point are missing; kNoMemory when the shared
// objects could not be made.
[[nodiscard]] frame::ReturnCode PrepareDiscovery(frame::SharedState* state);
// Releases what the binding and the discovery commands made (the command
// library leaves); the libraries themselves stay loaded.
void ReleaseDiscovery(frame::SharedState* state);

}  // namespace discovery
