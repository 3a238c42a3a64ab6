#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/win32/internal.h"

namespace plat::win32 {

namespace {

// The block itself is ordinary memory of the process, made by the first
// copy; the others find its address through a small named mapping. A
// mapping of the block itself would not do: each copy's view would have an
// address of its own, and the waits of SRW locks and WaitOnAddress are kept
// by address, so a waiter in one copy would never hear a release in
// another.
struct Directory {
  std::atomic<ProcessState*> state;
};

// Copies of the layer agree on the block and the thread records only when
// built from the same declarations; the name carries their sizes, so a copy
// of another layout finds a block of its own rather than misreading this
// one.
ProcessState* OpenProcessState() {
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\SockwellPlatform-%lu-%zu-%zu",
                static_cast<unsigned long>(GetCurrentProcessId()), sizeof(ProcessState), sizeof(ThreadRecord));
  // Never closed or unmapped, nor is the block freed: they live as long as
  // the process, past the unload of the copy that made them.
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(sizeof(Directory)), name);
  if (mapping == nullptr) return nullptr;
  auto* directory = static_cast<Directory*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Directory)));
  if (directory == nullptr) return nullptr;
  ProcessState* state = directory->state.load(std::memory_order_acquire);
  if (state != nullptr) return state;
  // Zero-filled: SRW locks, atomics and tables start ready.
  void* memory = VirtualAlloc(nullptr, sizeof(ProcessState), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) return nullptr;
  auto* fresh = static_cast<ProcessState*>(memory);
  fresh->threadSlot = TlsAlloc();
  fresh->sockets.slotCount = kSocketSlots;
  fresh->sockets.slots = fresh->socketSlots;
  if (directory->state.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return fresh;
  // Another copy was first: its block is the one.
  TlsFree(fresh->threadSlot);
  VirtualFree(memory, 0, MEM_RELEASE);
  return state;
}

// This copy's view of the block, once it has asked for it.
std::atomic<ProcessState*> copyState{nullptr};

ProcessState& Made() {
  // Each copy finds the block once; every copy finds the same one.
  static ProcessState* state = OpenProcessState();
  if (state == nullptr || state->threadSlot == TLS_OUT_OF_INDEXES) {
    std::fputs("sockwell platform: the process-wide state could not be made\n", stderr);
    std::abort();
  }
  copyState.store(state, std::memory_order_release);
  return *state;
}

// ---- Thread numbers ------------------------------------------------------------------

int32_t TakeNumber(ProcessState& state) {
  AcquireSRWLockExclusive(&state.numberLock);
  int32_t number = 0;
  for (int32_t word = 0; word < kMaxThreadNumbers / 32 && number == 0; ++word) {
    const uint32_t bits = state.numbersInUse[word];
    if (bits == 0xFFFFFFFFu) continue;
    int32_t bit = 0;
    while ((bits >> bit) & 1u) ++bit;
    state.numbersInUse[word] |= 1u << bit;
    number = word * 32 + bit + 1;
  }
  ReleaseSRWLockExclusive(&state.numberLock);
  return number;
}

void GiveNumber(ProcessState& state, int32_t number) {
  if (number <= 0 || number > kMaxThreadNumbers) return;
  AcquireSRWLockExclusive(&state.numberLock);
  state.numbersInUse[(number - 1) / 32] &= ~(1u << ((number - 1) % 32));
  ReleaseSRWLockExclusive(&state.numberLock);
}

// Its address names this copy of the layer.
const char thisCopy = 0;

// Frees the ending thread's record, in the copy that made it: the system
// calls each loaded image's TLS callbacks as a thread ends, and the copy
// whose callback this is finds the record in the shared slot. A copy that
// is gone is not called, so a thread that outlives the copy that made its
// record keeps it and its number (a small leak, never a wrong number).
// (Not a thread_local with a destructor: with the emulated TLS of MinGW the
// destructor may run on storage already freed, seen on 32-bit Windows,
// and then gives back a number and frees a block that are not the
// thread's.)
void NTAPI OnThreadEvent(PVOID /*image*/, DWORD reason, PVOID /*reserved*/) {
  if (reason != DLL_THREAD_DETACH) return;
  // A copy that never asked for the block has no record to free (and makes
  // none here, under the loader's lock).
  ProcessState* state = copyState.load(std::memory_order_acquire);
  if (state == nullptr) return;
  auto* record = static_cast<ThreadRecord*>(TlsGetValue(state->threadSlot));
  if (record == nullptr || record->owner != &thisCopy) return;
  TlsSetValue(state->threadSlot, nullptr);
  GiveNumber(*state, record->number);
  record->~ThreadRecord();
  HeapFree(GetProcessHeap(), 0, record);
}

}  // namespace

// The callback's entry in the image's TLS directory (the runtime's
// .CRT$XLA to .CRT$XLZ array, sorted by name).
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK sockwellThreadEnd = OnThreadEvent;

ProcessState& Process() { return Made(); }

ThreadRecord& CurrentThread() {
  ProcessState& state = Made();
  if (auto* record = static_cast<ThreadRecord*>(TlsGetValue(state.threadSlot))) return *record;
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadRecord));
  if (memory == nullptr) {
    std::fputs("sockwell platform: no memory for a thread's record\n", stderr);
    std::abort();
  }
  auto* record = new (memory) ThreadRecord;
  record->number = TakeNumber(state);
  record->owner = &thisCopy;
  TlsSetValue(state.threadSlot, record);
  return *record;
}

}  // namespace plat::win32

namespace plat::common {

FaultState& ProcessFaults() { return win32::Process().faults; }

}  // namespace plat::common
