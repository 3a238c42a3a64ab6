/* The C interface of the discovery runtime: the functions and data symbols
 * that the two libraries export, with the types they are called with.
 * CoreFoundation.dll exports everything down to the streams; CFNetwork.dll
 * the net services, browsers, hosts and the stream pairs to them.
 *
 * Integer widths follow the platform's C ABI: CFIndex is a signed long.
 * Objects are reference counted with CFRetain/CFRelease; a function whose
 * name holds "Create" or "Copy" hands its caller one reference. */
#ifndef DISCOVERY_RUNTIME_CF_API_H
#define DISCOVERY_RUNTIME_CF_API_H

#include <stdint.h>

#if defined(CF_RUNTIME_BUILDING)
#define CF_EXPORT __attribute__((visibility("default")))
#else
#define CF_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef signed long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int32_t SInt32;
typedef uint32_t CFStringEncoding;
typedef double CFTimeInterval;
typedef double CFAbsoluteTime;
typedef CFIndex CFComparisonResult;
typedef const void* CFPropertyListRef;

/* Opaque object types; every one is a CFTypeRef. */
typedef const struct CFRtAllocator* CFAllocatorRef;
typedef const struct CFRtString* CFStringRef;
typedef const struct CFRtData* CFDataRef;
typedef const struct CFRtArray* CFArrayRef;
typedef struct CFRtArray* CFMutableArrayRef;
typedef const struct CFRtDictionary* CFDictionaryRef;
typedef struct CFRtDictionary* CFMutableDictionaryRef;
typedef const struct CFRtBoolean* CFBooleanRef;
typedef const struct CFRtNumber* CFNumberRef;
typedef const struct CFRtDate* CFDateRef;
typedef struct CFRtRunLoop* CFRunLoopRef;
typedef struct CFRtRunLoopSource* CFRunLoopSourceRef;
typedef struct CFRtSocket* CFSocketRef;
typedef struct CFRtReadStream* CFReadStreamRef;
typedef struct CFRtWriteStream* CFWriteStreamRef;
typedef const struct CFRtLocale* CFLocaleRef;
typedef struct CFRtCalendar* CFCalendarRef;
typedef const struct CFRtTimeZone* CFTimeZoneRef;
typedef struct CFRtDateFormatter* CFDateFormatterRef;
typedef struct CFRtNetService* CFNetServiceRef;
typedef struct CFRtNetServiceBrowser* CFNetServiceBrowserRef;
typedef struct CFRtHost* CFHostRef;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

enum {
  kCFCompareLessThan = -1,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1,
};
enum { kCFCompareCaseInsensitive = 1 };

enum {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingISOLatin1 = 0x0201,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* a, const void* b);
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFArrayCallBacks;

typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
  CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFDictionaryValueCallBacks;

/* Results of CFRunLoopRunInMode. */
enum {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

typedef int CFSocketNativeHandle;
typedef CFOptionFlags CFSocketCallBackType;
enum {
  kCFSocketNoCallBack = 0,
  kCFSocketReadCallBack = 1,
  kCFSocketAcceptCallBack = 2,
};
enum { kCFSocketCloseOnInvalidate = 128 };
typedef void (*CFSocketCallBack)(CFSocketRef socket, CFSocketCallBackType type, CFDataRef address, const void* data,
                                 void* info);
typedef struct {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
} CFSocketContext;

typedef CFIndex CFStreamStatus;
enum {
  kCFStreamStatusNotOpen = 0,
  kCFStreamStatusOpening = 1,
  kCFStreamStatusOpen = 2,
  kCFStreamStatusReading = 3,
  kCFStreamStatusWriting = 4,
  kCFStreamStatusAtEnd = 5,
  kCFStreamStatusClosed = 6,
  kCFStreamStatusError = 7,
};
typedef CFOptionFlags CFStreamEventType;
enum {
  kCFStreamEventNone = 0,
  kCFStreamEventOpenCompleted = 1,
  kCFStreamEventHasBytesAvailable = 2,
  kCFStreamEventCanAcceptBytes = 4,
  kCFStreamEventErrorOccurred = 8,
  kCFStreamEventEndEncountered = 16,
};
/* An error record: the domain, then the error number in it. */
typedef struct {
  CFIndex domain;
  SInt32 error;
} CFStreamError;
enum {
  kCFStreamErrorDomainPOSIX = 1,
  kCFStreamErrorDomainNetServices = 10,
};
enum {
  kCFNetServicesErrorUnknown = -72000,
  kCFNetServicesErrorCollision = -72001,
  kCFNetServicesErrorNotFound = -72002,
  kCFNetServicesErrorInProgress = -72003,
  kCFNetServicesErrorBadArgument = -72004,
  kCFNetServicesErrorCancel = -72005,
  kCFNetServicesErrorInvalid = -72006,
  kCFNetServicesErrorTimeout = -72007,
};
typedef struct {
  CFIndex version;
  void* info;
  void* (*retain)(void* info);
  void (*release)(void* info);
  CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;
typedef void (*CFReadStreamClientCallBack)(CFReadStreamRef stream, CFStreamEventType type, void* info);
typedef void (*CFWriteStreamClientCallBack)(CFWriteStreamRef stream, CFStreamEventType type, void* info);

typedef CFStreamClientContext CFNetServiceClientContext;
typedef void (*CFNetServiceClientCallBack)(CFNetServiceRef service, CFStreamError* error, void* info);
enum {
  kCFNetServiceFlagMoreComing = 1,
  kCFNetServiceFlagIsDomain = 2,
  kCFNetServiceFlagIsDefault = 4,
  kCFNetServiceFlagRemove = 8,
};
typedef void (*CFNetServiceBrowserClientCallBack)(CFNetServiceBrowserRef browser, CFOptionFlags flags,
                                                  CFTypeRef domainOrService, CFStreamError* error, void* info);

enum {
  kCFDateFormatterNoStyle = 0,
  kCFDateFormatterShortStyle = 1,
  kCFDateFormatterMediumStyle = 2,
  kCFDateFormatterLongStyle = 3,
  kCFDateFormatterFullStyle = 4,
};
typedef CFIndex CFDateFormatterStyle;

typedef CFIndex CFNumberType;
enum {
  kCFNumberSInt64Type = 4,
  kCFNumberFloat64Type = 6,
  kCFNumberLongLongType = 11,
  kCFNumberDoubleType = 13,
};

/* ---- CoreFoundation.dll ---- */

CF_EXPORT extern const CFAllocatorRef kCFAllocatorDefault;
CF_EXPORT extern const CFAllocatorRef kCFAllocatorNull;
CF_EXPORT extern const CFBooleanRef kCFBooleanTrue;
CF_EXPORT extern const CFBooleanRef kCFBooleanFalse;
CF_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CF_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
CF_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CF_EXPORT CFTypeRef CFRetain(CFTypeRef object);
CF_EXPORT void CFRelease(CFTypeRef object);
CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef object);
CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef object);
CF_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CF_EXPORT CFHashCode CFHash(CFTypeRef object);

CF_EXPORT CFRunLoopRef CFRunLoopGetCurrent(void);
CF_EXPORT CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef loop);
CF_EXPORT void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
CF_EXPORT void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
CF_EXPORT SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
CF_EXPORT void CFRunLoopWakeUp(CFRunLoopRef loop);
CF_EXPORT CFTypeID CFRunLoopGetTypeID(void);
CF_EXPORT CFTypeID CFRunLoopSourceGetTypeID(void);

CF_EXPORT CFSocketRef CFSocketCreate(CFAllocatorRef allocator, SInt32 protocolFamily, SInt32 socketType,
                                     SInt32 protocol, CFOptionFlags callBackTypes, CFSocketCallBack callout,
                                     const CFSocketContext* context);
CF_EXPORT CFSocketRef CFSocketCreateWithNative(CFAllocatorRef allocator, CFSocketNativeHandle native,
                                               CFOptionFlags callBackTypes, CFSocketCallBack callout,
                                               const CFSocketContext* context);
CF_EXPORT CFSocketNativeHandle CFSocketGetNative(CFSocketRef socket);
CF_EXPORT CFRunLoopSourceRef CFSocketCreateRunLoopSource(CFAllocatorRef allocator, CFSocketRef socket, CFIndex order);
CF_EXPORT CFDataRef CFSocketCopyAddress(CFSocketRef socket);
CF_EXPORT CFDataRef CFSocketCopyPeerAddress(CFSocketRef socket);
CF_EXPORT void CFSocketSetSocketFlags(CFSocketRef socket, CFOptionFlags flags);
CF_EXPORT CFOptionFlags CFSocketGetSocketFlags(CFSocketRef socket);
CF_EXPORT void CFSocketInvalidate(CFSocketRef socket);
CF_EXPORT Boolean CFSocketIsValid(CFSocketRef socket);
CF_EXPORT CFTypeID CFSocketGetTypeID(void);

CF_EXPORT CFLocaleRef CFLocaleCopyCurrent(void);
CF_EXPORT CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
CF_EXPORT CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                                   CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
CF_EXPORT CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef allocator,
                                                                  CFDateFormatterRef formatter, CFAbsoluteTime time);
CF_EXPORT CFCalendarRef CFCalendarCopyCurrent(void);
CF_EXPORT CFTimeZoneRef CFCalendarCopyTimeZone(CFCalendarRef calendar);
CF_EXPORT CFStringRef CFTimeZoneGetName(CFTimeZoneRef zone);
CF_EXPORT CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef zone, CFAbsoluteTime at);
CF_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
CF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
CF_EXPORT CFTypeID CFDateGetTypeID(void);

CF_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFArrayCallBacks* callBacks);
CF_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef array);
CF_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CF_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
CF_EXPORT CFTypeID CFArrayGetTypeID(void);

CF_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                           const CFDictionaryKeyCallBacks* keyCallBacks,
                                                           const CFDictionaryValueCallBacks* valueCallBacks);
CF_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
CF_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
CF_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values);
CF_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CF_EXPORT CFTypeID CFDictionaryGetTypeID(void);

CF_EXPORT CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xml,
                                                            CFOptionFlags mutability, CFStringRef* errorText);
CF_EXPORT CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef list);

CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CF_EXPORT CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                                CFAllocatorRef bytesDeallocator);
CF_EXPORT CFTypeID CFDataGetTypeID(void);
CF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef data);
CF_EXPORT CFIndex CFDataGetLength(CFDataRef data);

CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CF_EXPORT Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding);
CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
CF_EXPORT CFTypeID CFStringGetTypeID(void);
CF_EXPORT CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);
CF_EXPORT CFIndex CFStringGetLength(CFStringRef string);

CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef value);
CF_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
CF_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
CF_EXPORT CFTypeID CFNumberGetTypeID(void);

CF_EXPORT Boolean CFReadStreamOpen(CFReadStreamRef stream);
CF_EXPORT void CFReadStreamClose(CFReadStreamRef stream);
CF_EXPORT Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value);
CF_EXPORT CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef stream, CFStringRef name);
CF_EXPORT Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags events,
                                        CFReadStreamClientCallBack callback, CFStreamClientContext* context);
CF_EXPORT void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
CF_EXPORT CFStreamError CFReadStreamGetError(CFReadStreamRef stream);
CF_EXPORT CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex maximum);
CF_EXPORT Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef stream);
CF_EXPORT Boolean CFWriteStreamOpen(CFWriteStreamRef stream);
CF_EXPORT void CFWriteStreamClose(CFWriteStreamRef stream);
CF_EXPORT Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags events,
                                         CFWriteStreamClientCallBack callback, CFStreamClientContext* context);
CF_EXPORT Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef name, CFTypeRef value);
CF_EXPORT CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef stream, CFStringRef name);
CF_EXPORT void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream);
CF_EXPORT CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream);
CF_EXPORT CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* bytes, CFIndex length);
CF_EXPORT Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef stream);
CF_EXPORT void CFStreamCreatePairWithSocket(CFAllocatorRef allocator, CFSocketNativeHandle native,
                                            CFReadStreamRef* readStream, CFWriteStreamRef* writeStream);
CF_EXPORT CFTypeID CFReadStreamGetTypeID(void);
CF_EXPORT CFTypeID CFWriteStreamGetTypeID(void);

/* ---- CFNetwork.dll ---- */

CF_EXPORT extern const CFStringRef kCFStreamPropertyShouldCloseNativeSocket;
CF_EXPORT extern const CFStringRef kCFStreamPropertySocketRemoteNetService;

CF_EXPORT void CFStreamCreatePairWithSocketToNetService(CFAllocatorRef allocator, CFNetServiceRef service,
                                                        CFReadStreamRef* readStream, CFWriteStreamRef* writeStream);
CF_EXPORT void CFStreamCreatePairWithSocketToCFHost(CFAllocatorRef allocator, CFHostRef host, SInt32 port,
                                                    CFReadStreamRef* readStream, CFWriteStreamRef* writeStream);
CF_EXPORT CFHostRef CFHostCreateWithAddress(CFAllocatorRef allocator, CFDataRef address);
CF_EXPORT CFTypeID CFHostGetTypeID(void);

CF_EXPORT CFNetServiceBrowserRef CFNetServiceBrowserCreate(CFAllocatorRef allocator,
                                                           CFNetServiceBrowserClientCallBack callback,
                                                           CFNetServiceClientContext* context);
CF_EXPORT void CFNetServiceBrowserInvalidate(CFNetServiceBrowserRef browser);
CF_EXPORT void CFNetServiceBrowserScheduleWithRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef loop,
                                                      CFStringRef mode);
CF_EXPORT void CFNetServiceBrowserUnscheduleFromRunLoop(CFNetServiceBrowserRef browser, CFRunLoopRef loop,
                                                        CFStringRef mode);
CF_EXPORT Boolean CFNetServiceBrowserSearchForServices(CFNetServiceBrowserRef browser, CFStringRef domain,
                                                       CFStringRef type, CFStreamError* error);
CF_EXPORT void CFNetServiceBrowserStopSearch(CFNetServiceBrowserRef browser, CFStreamError* error);
CF_EXPORT CFTypeID CFNetServiceBrowserGetTypeID(void);

CF_EXPORT CFNetServiceRef CFNetServiceCreate(CFAllocatorRef allocator, CFStringRef domain, CFStringRef type,
                                             CFStringRef name, SInt32 port);
CF_EXPORT Boolean CFNetServiceSetClient(CFNetServiceRef service, CFNetServiceClientCallBack callback,
                                        CFNetServiceClientContext* context);
CF_EXPORT CFStringRef CFNetServiceGetDomain(CFNetServiceRef service);
CF_EXPORT CFStringRef CFNetServiceGetType(CFNetServiceRef service);
CF_EXPORT CFStringRef CFNetServiceGetName(CFNetServiceRef service);
CF_EXPORT SInt32 CFNetServiceGetPortNumber(CFNetServiceRef service);
CF_EXPORT CFArrayRef CFNetServiceGetAddressing(CFNetServiceRef service);
CF_EXPORT CFStringRef CFNetServiceGetTargetHost(CFNetServiceRef service);
CF_EXPORT Boolean CFNetServiceResolveWithTimeout(CFNetServiceRef service, CFTimeInterval timeout, CFStreamError* error);
CF_EXPORT Boolean CFNetServiceRegisterWithOptions(CFNetServiceRef service, CFOptionFlags options, CFStreamError* error);
CF_EXPORT void CFNetServiceCancel(CFNetServiceRef service);
CF_EXPORT void CFNetServiceScheduleWithRunLoop(CFNetServiceRef service, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT void CFNetServiceUnscheduleFromRunLoop(CFNetServiceRef service, CFRunLoopRef loop, CFStringRef mode);
CF_EXPORT CFTypeID CFNetServiceGetTypeID(void);

#ifdef __cplusplus
}
#endif

#endif
