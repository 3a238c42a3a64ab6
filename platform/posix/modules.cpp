#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/common/module_layer.h"
#include "platform/posix/internal.h"

namespace plat {

// A ModuleHandle is the handle dlopen gave, seen through an opaque type.

namespace {

void RememberDlError(const char* fallback) {
  const char* reason = dlerror();
  common::RememberModuleError(reason != nullptr ? reason : fallback);
}

ModuleHandle AsModule(void* handle) { return static_cast<ModuleHandle>(handle); }
void* AsNative(ModuleHandle module) { return static_cast<void*>(module); }

// Group or world may write: what a library may not allow before it runs
// in our process.
bool WritableByOthers(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

using common::RefuseModule;

}  // namespace

namespace common::native {

// A plain thread-local: the layer is one shared library that stays loaded
// while threads of the process run, and the state has no destructor.
ModuleThreadState& CurrentModuleThread() {
  thread_local ModuleThreadState state;
  return state;
}

ModuleHandle OpenModule(const char* path) {
  std::string native = posix::Latin1ToUtf8(path);
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) RememberDlError("the module could not be loaded");
  return AsModule(handle);
}

void CloseModule(ModuleHandle module) { dlclose(AsNative(module)); }

void* SymbolOf(ModuleHandle module, const char* name) {
  dlerror();  // clears a stale error so that a null symbol can be told from a failure
  void* symbol = dlsym(AsNative(module), name);
  if (symbol == nullptr) RememberDlError("symbol not found");
  return symbol;
}

}  // namespace common::native

ModuleHandle LoadResidentModule(const char* path, ModuleRefusal* refusal) {
  if (refusal != nullptr) *refusal = ModuleRefusal::None;
  if (path == nullptr || path[0] != '/')
    return RefuseModule(ModuleRefusal::NotFullPath, "the module path does not start at the root", refusal);
  const std::string native = posix::Latin1ToUtf8(path);
  struct stat file {};
  if (stat(native.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
    return RefuseModule(ModuleRefusal::NoFile, "the module file does not exist", refusal);
  if (WritableByOthers(file))
    return RefuseModule(ModuleRefusal::WritableByOthers, "the module file can be written by others than its owner",
                        refusal);
  // The folder as written in the path: whoever may write it may put
  // another file under the name.
  const std::string folder = native.substr(0, native.rfind('/') == 0 ? 1 : native.rfind('/'));
  struct stat holder {};
  if (stat(folder.c_str(), &holder) != 0 || !S_ISDIR(holder.st_mode))
    return RefuseModule(ModuleRefusal::NoFile, "the module's folder does not exist", refusal);
  if (WritableByOthers(holder))
    return RefuseModule(ModuleRefusal::WritableByOthers, "the module's folder can be written by others than its owner",
                        refusal);
  // A name with a '/' is opened as it stands, never looked up in a search
  // path. RTLD_NODELETE keeps the code mapped after the last dlclose.
  void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    RememberDlError("the module could not be loaded");
    if (refusal != nullptr) *refusal = ModuleRefusal::LoadFailed;
  }
  return AsModule(handle);
}

ModuleHandle ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  // RTLD_NOLOAD finds the loaded module without loading anything, but it
  // still counts a reference; the module holds `address`, so it stays loaded
  // after the reference is given back and the handle stays valid.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    // The main program is not found by its file name; its handle is the
    // process's global one.
    handle = dlopen(nullptr, RTLD_NOW);
  }
  if (handle == nullptr) return nullptr;
  dlclose(handle);
  return AsModule(handle);
}

std::string LibraryFileName(const std::string& base) { return "lib" + base + ".so"; }

std::string LibraryFolderOfProgram(const std::string& programPath) {
  return (std::filesystem::path(programPath).parent_path().parent_path() / "lib").string();
}

PlatformFamily GetPlatformFamily() { return PlatformFamily::WindowsNT; }

}  // namespace plat
