// Resources of a library: a string table and named raw-data resources.
//
// A library declares its resources in one table, PLATFORM_RESOURCE_TABLE;
// the library itself and the host read them through the functions below.
// On Linux the table is exported as kResourceTableSymbol and read from
// there. On Windows the build makes the table the DLL's own PE resources
// (platform/resource_script.h), read with the system's resource calls as
// any Windows host reads them, and nothing but the entry point is exported.
// The tables are constants, so that the build can write them out.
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
  const char* name;  // letters, digits and '_'
  const char* data;  // bytes
  uint32_t size;
};

struct ResourceTable {
  const StringResource* strings;
  uint32_t stringCount;
  const DataResource* data;
  uint32_t dataCount;
};

inline constexpr const char* kResourceTableSymbol = "LibraryResources";

}  // namespace plat

#include "platform/resource_script.h"

// Declares a library's resource table: PLATFORM_RESOURCE_TABLE(strings,
// data), two constant arrays. String ids are unique and below 65536.
#if defined(SOCKWELL_RESOURCE_SCRIPT)
// The build's second compile of the table's source: the table as a
// resource script, in the section the build copies out.
#define PLATFORM_RESOURCE_TABLE(strings, data)                                                             \
  static_assert(::plat::resource_script::Valid(strings, data), "a resource table the system cannot hold"); \
  [[gnu::section(".rcscript"), gnu::used]] constexpr auto kLibraryResourceScript =                         \
      ::plat::resource_script::Make<::plat::resource_script::Size(strings, data)>(strings, data)
#elif defined(_WIN32)
// The DLL's resources come from the script; here the table is only checked.
#define PLATFORM_RESOURCE_TABLE(strings, data) \
  static_assert(::plat::resource_script::Valid(strings, data), "a resource table the system cannot hold")
#else
#define PLATFORM_RESOURCE_TABLE(strings, data)                                                             \
  static_assert(::plat::resource_script::Valid(strings, data), "a resource table the system cannot hold"); \
  extern "C" PLATFORM_EXPORT const ::plat::ResourceTable LibraryResources = {                              \
      strings, sizeof(strings) / sizeof((strings)[0]), data, sizeof(data) / sizeof((data)[0])}
#endif

namespace plat {

// Copies string `id` into `buffer` (at most `capacity` - 1 units and a NUL);
// the number of units copied, 0 when the string is missing.
PLATFORM_API int32_t LoadStringResource(ModuleHandle module, uint32_t id, char16_t* buffer, int32_t capacity);
// The raw-data resource `name`; false when missing.
PLATFORM_API bool FindDataResource(ModuleHandle module, const char* name, const void** data, uint32_t* size);

}  // namespace plat
