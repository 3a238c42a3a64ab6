#pragma once

// Symbols of the platform library that its users call. Everything else in
// the library is hidden.
#define PLATFORM_API __attribute__((visibility("default")))
