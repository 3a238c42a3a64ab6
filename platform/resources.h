// Resources of a library: a string table and named raw-data resources.
//
// A library declares its resources in one exported table named
// kResourceTableSymbol; the library itself and the host read them through
// the functions below.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/modules.h"

namespace plat {

struct StringResource {
  uint32_t id;
  const char16_t* text;  // UTF-16, NUL-terminated
};

struct DataResource {
  const char* name;
  const void* data;
  uint32_t size;
};

struct ResourceTable {
  const StringResource* strings;
  uint32_t stringCount;
  const DataResource* data;
  uint32_t dataCount;
};

inline constexpr const char* kResourceTableSymbol = "LibraryResources";

// Declares a library's resource table: RESOURCE_TABLE(strings, data).
#define PLATFORM_RESOURCE_TABLE(strings, data)                                              \
  extern "C" PLATFORM_EXPORT const ::plat::ResourceTable LibraryResources = {                          \
      strings, sizeof(strings) / sizeof((strings)[0]), data, sizeof(data) / sizeof((data)[0])}

// Copies string `id` into `buffer` (at most `capacity` - 1 units and a NUL);
// the number of units copied, 0 when the string is missing.
PLATFORM_API int32_t LoadStringResource(ModuleHandle module, uint32_t id, char16_t* buffer, int32_t capacity);
// The raw-data resource `name`; false when missing.
PLATFORM_API bool FindDataResource(ModuleHandle module, const char* name, const void** data, uint32_t* size);

}  // namespace plat
