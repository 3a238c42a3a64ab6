#include "platform/blocks.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace plat {

// A movable block. The handle is this record; `data` may move when the block
// is resized, the record never does. Zero-size blocks get one byte of data so
// that locking one always yields a usable, distinct pointer.
struct MemoryBlock {
  unsigned char* data;
  size_t size;
  // Nesting count of LockBlock; kept for the original platform's semantics
  // (a locked block does not move). Any thread may lock.
  std::atomic<int32_t> lockCount{0};
};

namespace {

// Blocks alive in the process; written by every allocating thread.
std::atomic<int64_t> liveBlocks{0};

// Sizes above this cannot be represented as a ptrdiff_t and are refused
// before the allocator sees them.
constexpr size_t kLargestBlock = static_cast<size_t>(PTRDIFF_MAX) - 1;

void* ZeroedBytes(size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }

}  // namespace

BlockHandle AllocBlock(size_t size) {
  if (size > kLargestBlock) return nullptr;
  auto* data = static_cast<unsigned char*>(ZeroedBytes(size));
  if (data == nullptr) return nullptr;
  auto* block = new (std::nothrow) MemoryBlock{data, size};
  if (block == nullptr) {
    std::free(data);
    return nullptr;
  }
  liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

BlockHandle ReAllocBlock(BlockHandle block, size_t size) {
  if (block == nullptr) return AllocBlock(size);
  if (size > kLargestBlock) return nullptr;
  auto* data = static_cast<unsigned char*>(std::realloc(block->data, size == 0 ? 1 : size));
  if (data == nullptr) return nullptr;  // the old data is still in place
  if (size > block->size) std::memset(data + block->size, 0, size - block->size);
  block->data = data;
  block->size = size;
  return block;
}

void* LockBlock(BlockHandle block) {
  if (block == nullptr) return nullptr;
  block->lockCount.fetch_add(1, std::memory_order_relaxed);
  return block->data;
}

void UnlockBlock(BlockHandle block) {
  if (block == nullptr) return;
  int32_t count = block->lockCount.load(std::memory_order_relaxed);
  while (count > 0 && !block->lockCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
}

size_t BlockSize(BlockHandle block) { return block == nullptr ? 0 : block->size; }

void FreeBlock(BlockHandle block) {
  if (block == nullptr) return;
  std::free(block->data);
  delete block;
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

int64_t LiveBlockCount() { return liveBlocks.load(std::memory_order_relaxed); }

void* AllocFixed(size_t size) {
  if (size > kLargestBlock) return nullptr;
  return ZeroedBytes(size);
}

void FreeFixed(void* memory) { std::free(memory); }

uint64_t AvailableMemory() {
  // MemAvailable counts reclaimable cache, which is what "free" means to a
  // program; sysinfo's free RAM does not, so it is only the fallback.
  if (std::FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
    uint64_t availableKiB = 0, swapFreeKiB = 0;
    bool haveAvailable = false;
    char line[256];
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
      unsigned long long kib = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
        availableKiB = kib;
        haveAvailable = true;
      } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
        swapFreeKiB = kib;
      }
    }
    std::fclose(meminfo);
    if (haveAvailable) return (availableKiB + swapFreeKiB) * 1024;
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return (static_cast<uint64_t>(info.freeram) + info.freeswap) * info.mem_unit;
}

}  // namespace plat
