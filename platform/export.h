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
