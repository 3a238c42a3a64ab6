// The system's part beneath the portable module code (platform/common/
// modules.cpp): opening, closing and searching a loaded library, and where
// the calling thread keeps the reason of its last failure. No system header
// is needed to read this one.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/modules.h"

namespace plat::common {

// The calling thread's last module failure, a NUL-terminated UTF-8 reason
// in a fixed room. Plain bytes, so that it needs no code of ours at the
// thread's end: on Windows it lives in the thread's record, which outlives
// the copy of the layer in an unloaded DLL; on Linux it is a plain
// thread-local of the one shared layer.
struct ModuleThreadState {
  char lastError[kMaxModuleErrorLength + 1] = {};
};

// Keeps `reason` as the calling thread's last module failure, cut between
// characters to fit.
void RememberModuleError(std::string_view reason);
// Keeps `reason` and `why` (when `refusal` is given) for a
// LoadResidentModule that loads nothing; null.
ModuleHandle RefuseModule(ModuleRefusal why, const char* reason, ModuleRefusal* refusal);

namespace native {

// The calling thread's state, made on first use.
ModuleThreadState& CurrentModuleThread();

// Loads the library at `path` (library text, never empty) by the system's
// own rules; null, with the reason remembered, on failure.
ModuleHandle OpenModule(const char* path);
void CloseModule(ModuleHandle module);
// The exported symbol `name`; null, with the reason remembered, when there
// is none.
void* SymbolOf(ModuleHandle module, const char* name);

}  // namespace native

}  // namespace plat::common
