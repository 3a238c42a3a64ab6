// Loading libraries by path and finding their symbols.
#pragma once

#include <cstddef>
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
// The reason of the calling thread's last failed LoadModule,
// LoadResidentModule or FindSymbol, in whichever library of the process it
// failed: UTF-8 text of at most kMaxModuleErrorLength bytes (a longer
// reason is cut between characters); empty before the first failure.
PLATFORM_API std::string LastModuleError();
inline constexpr size_t kMaxModuleErrorLength = 1023;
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
// Why LoadResidentModule refused or failed.
enum class ModuleRefusal {
  None,
  // The path does not name its folder from the root: only a full path
  // can never be answered by a search of the system's library folders.
  NotFullPath,
  // The file is missing or is no regular file.
  NoFile,
  // The file or the folder that holds it can be written by others than
  // its owner: group or world write permission on Linux; on Windows an
  // entry of its security descriptor that lets everybody or all users
  // write, delete or take it over (or a descriptor that cannot be read).
  WritableByOthers,
  // The system's loader refused the file (LastModuleError says why).
  LoadFailed,
};

// Loads the library at the full path `path` (library text, folders joined
// with '/'; a backslash is an ordinary character of a name here) and keeps
// it loaded for the life of the process: UnloadModule of the handle gives
// the reference back but never takes the code away, so threads the library
// started may outlive every reference. Refuses, without loading anything, a
// path that is not full, or a file or folder that others than its owner can
// write. Null on refusal or failure, the reason in `refusal` when given and
// in LastModuleError().
PLATFORM_API ModuleHandle LoadResidentModule(const char* path, ModuleRefusal* refusal = nullptr);

enum class PlatformFamily { Windows95, WindowsNT };
PLATFORM_API PlatformFamily GetPlatformFamily();  // our platform answers NT

}  // namespace plat
