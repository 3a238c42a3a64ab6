#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/win32/internal.h"

namespace plat::win32 {

namespace {

// Copies of the layer agree on the block only when built from the same
// declarations; the name carries its size, so a copy of another layout
// makes a block of its own rather than misreading this one.
ProcessState* OpenProcessState() {
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Local\\SockwellPlatform-%lu-%zu",
                static_cast<unsigned long>(GetCurrentProcessId()), sizeof(ProcessState));
  // Never closed: the block lives as long as the process, past the unload
  // of the copy that made it.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(sizeof(ProcessState)), name);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProcessState));
  if (view == nullptr) return nullptr;
  auto* state = static_cast<ProcessState*>(view);
  uint32_t expected = 0;
  if (state->ready.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    state->threadSlot = TlsAlloc();
    state->ready.store(2, std::memory_order_release);
  } else {
    while (state->ready.load(std::memory_order_acquire) != 2) Sleep(0);
  }
  return state;
}

ProcessState& Made() {
  // Each copy finds the block once; every copy finds the same one.
  static ProcessState* state = OpenProcessState();
  if (state == nullptr || state->threadSlot == TLS_OUT_OF_INDEXES) {
    std::fputs("sockwell platform: the process-wide state could not be made\n", stderr);
    std::abort();
  }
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
  if (number <= 0) return;
  AcquireSRWLockExclusive(&state.numberLock);
  state.numbersInUse[(number - 1) / 32] &= ~(1u << ((number - 1) % 32));
  ReleaseSRWLockExclusive(&state.numberLock);
}

// Frees the calling thread's record as it ends. It belongs to the copy that
// made the record; a thread that outlives that copy keeps its record and
// number (a small leak, never a wrong number).
struct RecordOwner {
  ThreadRecord* record = nullptr;
  ~RecordOwner() {
    if (record == nullptr) return;
    ProcessState& state = Made();
    TlsSetValue(state.threadSlot, nullptr);
    GiveNumber(state, record->number);
    record->~ThreadRecord();
    HeapFree(GetProcessHeap(), 0, record);
  }
};

thread_local RecordOwner recordOwner;

}  // namespace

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
  TlsSetValue(state.threadSlot, record);
  recordOwner.record = record;
  return *record;
}

}  // namespace plat::win32

namespace plat::common {

FaultState& ProcessFaults() { return win32::Process().faults; }

}  // namespace plat::common
