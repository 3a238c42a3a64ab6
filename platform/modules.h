// Loading libraries by path and finding their symbols.
#pragma once

#include <string>

#include "platform/export.h"

namespace plat {

struct Module;
using ModuleHandle = Module*;

// `path` is library text (Latin-1 bytes). Null on failure; the reason is in
// LastModuleError().
PLATFORM_API ModuleHandle LoadModule(const char* path);
PLATFORM_API void UnloadModule(ModuleHandle module);
PLATFORM_API void* FindSymbol(ModuleHandle module, const char* name);
PLATFORM_API std::string LastModuleError();
// The module that holds `address` (a library finds its own handle with the
// address of one of its functions); null when none.
PLATFORM_API ModuleHandle ModuleOfAddress(const void* address);

// The file name of the library built from target `base`: "Sockwell" is
// libSockwell.so on Linux and Sockwell.dll on Windows. The one place that
// knows how the system names libraries.
PLATFORM_API std::string LibraryFileName(const std::string& base);
// Where a build of ours puts the libraries for a program of ours at
// `programPath`: lib/ beside the program's bin/ on Linux, the program's own
// folder on Windows (where a DLL is a run-time file like the program).
PLATFORM_API std::string LibraryFolderOfProgram(const std::string& programPath);

enum class PlatformFamily { Windows95, WindowsNT };
PLATFORM_API PlatformFamily GetPlatformFamily();  // our platform answers NT

}  // namespace plat
