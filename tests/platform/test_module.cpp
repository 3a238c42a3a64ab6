// A stand-in for an extension library: a resource table, one exported
// function whose address the module tests look up, and calls into the
// platform layer made from inside the library, as the real libraries make
// them (on Windows through the library's own copy of the layer).
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/blocks.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace {

constexpr plat::StringResource kStrings[] = {
    {1, u"Test module"},
    {50, u"TCP.Example(a,b):00000001"},
    {51, u""},
};

constexpr char kKind[16] = {'Q', '7', 0, 1};

constexpr plat::DataResource kData[] = {
    {"Q7INF", kKind, sizeof kKind},
};

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

extern "C" PLATFORM_EXPORT int TestModuleAnswer() { return 42; }

extern "C" PLATFORM_EXPORT int32_t TestModuleSend(int32_t socket, const char* text) {
  return plat::SendSocket(socket, text, static_cast<int32_t>(std::strlen(text)), 0);
}
extern "C" PLATFORM_EXPORT int32_t TestModuleClose(int32_t socket) { return plat::CloseSocket(socket); }
extern "C" PLATFORM_EXPORT plat::BlockHandle TestModuleAllocBlock(uint32_t size) { return plat::AllocBlock(size); }
extern "C" PLATFORM_EXPORT int32_t TestModuleThreadNumber() { return plat::CurrentThreadNumber(); }
// Looks up a symbol the library does not have, through the library's own
// copy of the layer, and copies the reason that copy then gives into
// `reason` (cut to `room` bytes with the NUL).
extern "C" PLATFORM_EXPORT void TestModuleFailLookUp(char* reason, size_t room) {
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(&TestModuleFailLookUp));
  (void)plat::FindSymbol(self, "NoSuchSymbol");
  const std::string text = plat::LastModuleError();
  const size_t copied = text.size() < room ? text.size() : room - 1;
  std::memcpy(reason, text.data(), copied);
  reason[copied] = '\0';
}
// Takes the lock for its caller, who releases it.
extern "C" PLATFORM_EXPORT void TestModuleTakeLock(plat::SpinLock* lock) SOCK_NO_THREAD_SAFETY_ANALYSIS {
  lock->Enter();
}
