// The parts of platform/modules.h that are the same on every system: the
// checks of the arguments and the last failure's reason, over the system's
// loader (platform/common/module_layer.h).
#include "platform/modules.h"

#include <cstring>

#include "platform/common/module_layer.h"

namespace plat {

namespace common {

void RememberModuleError(std::string_view reason) {
  size_t kept = reason.size() < kMaxModuleErrorLength ? reason.size() : kMaxModuleErrorLength;
  // A cut inside a character would leave the start of its UTF-8 sequence
  // without the rest: the cut moves back to the character's first byte.
  if (kept < reason.size())
    while (kept > 0 && (static_cast<unsigned char>(reason[kept]) & 0xC0) == 0x80) --kept;
  char* lastError = native::CurrentModuleThread().lastError;
  std::memcpy(lastError, reason.data(), kept);
  lastError[kept] = '\0';
}

ModuleHandle RefuseModule(ModuleRefusal why, const char* reason, ModuleRefusal* refusal) {
  RememberModuleError(reason);
  if (refusal != nullptr) *refusal = why;
  return nullptr;
}

}  // namespace common

ModuleHandle LoadModule(const char* path) {
  if (path == nullptr || *path == '\0') {
    common::RememberModuleError("no module path");
    return nullptr;
  }
  return common::native::OpenModule(path);
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) common::native::CloseModule(module);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return common::native::SymbolOf(module, name);
}

std::string LastModuleError() { return common::native::CurrentModuleThread().lastError; }

}  // namespace plat
