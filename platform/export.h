#pragma once

// Symbols of the platform library that its users call. Everything else in
// the library is hidden. On Windows every DLL and program links its own
// static copy (platform/CMakeLists.txt), so nothing is exported from it.
#if defined(_WIN32)
#define PLATFORM_API
#else
#define PLATFORM_API __attribute__((visibility("default")))
#endif

// A symbol an extension library exports to its host (entry points and the
// resource table), and nothing else.
#if defined(_WIN32)
#define PLATFORM_EXPORT __declspec(dllexport)
#else
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif

// The calling convention of the entry points the host calls and of the host
// callback the libraries call, on every platform where there is more than
// one (32-bit Windows). The callback takes a variable argument list, which
// only the C convention can carry: the caller pushes the arguments and
// takes them off again, the callee never knowing how many came. The entry
// points use the same convention, so one rule holds at every crossing
// between host and library, a host that passes a different number of
// reserved words cannot unbalance the stack, and the exported names stay
// undecorated ("AboutSockwell", not "AboutSockwell@24"). On x86_64 and on
// Linux there is one convention and nothing to say.
#if defined(_WIN32) && defined(__i386__)
#define PLATFORM_CALL __attribute__((__cdecl__))
#else
#define PLATFORM_CALL
#endif
