#include "platform/blocks.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/common/block_layer.h"
#include "platform/posix/internal.h"

namespace plat {

// A movable block. The handle is this record; `data` may move when the block
// is resized while nobody holds it locked, the record never does. The data
// keeps a capacity (at least `size`, at least one byte, so that locking a
// zero-size block still yields a usable, distinct pointer): growth within it
// stays in place, which is what lets a locked block grow at all.
struct MemoryBlock {
  unsigned char* data;
  size_t size;
  size_t capacity;
  // Nesting count of LockBlock. While it is above 0 the data does not move:
  // a holder of the pointer may be anywhere, on any thread.
  std::atomic<int32_t> lockCount{0};
  // Large data is a mapping of its own (capacity bytes, whole pages) rather
  // than the allocator's: it grows by remapping, which moves no bytes, and
  // its fresh pages come zeroed from the system. Every byte from
  // `untouchedFrom` on has not been written since it was mapped, so growth
  // over it needs no zero-fill; it is never below `size`.
  bool mapped = false;
  size_t untouchedFrom = 0;
};

namespace {

// Sizes above this cannot be represented as a ptrdiff_t and are refused
// before the allocator sees them.
constexpr size_t kLargestBlock = static_cast<size_t>(PTRDIFF_MAX) - 1;

// Unlocked blocks that shrink below a quarter of a capacity this large give
// the rest back; smaller ones keep it for the next growth.
constexpr size_t kReturnedCapacity = 64 * 1024;

// Blocks from this size on ask for 2 MB pages (transparent huge pages,
// which the system gives on request in its "madvise" mode): the first write
// of such a block, a large value copied for a send, then takes one page
// fault per 2 MB instead of one per 4 KB, which is most of what that first
// write costs. Only whole 2 MB extents inside the block can be such pages;
// the advice is a hint, and memory without it behaves the same.
constexpr size_t kLargePagesFrom = size_t{8} << 20;
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

void AdviseLargePages(unsigned char* data, size_t bytes) {
  if (bytes < kLargePagesFrom) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Blocks from this size on are mappings of their own (MemoryBlock::mapped):
// a large value is then never copied to grow, nor zero-filled by hand. The
// allocator maps such sizes anyway (32 MB is the most its threshold for
// mapping rises to), so the memory it keeps for reuse, which smaller blocks
// find already in place, is the same either way.
constexpr size_t kMappedFrom = size_t{32} << 20;

size_t PageRounded(size_t bytes) {
  static const size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  return (bytes + page - 1) / page * page;
}

// The advice covers a mapping whole: advice on a part would split it, and a
// mapping in parts cannot be remapped as one.
void AdviseMappedLargePages(unsigned char* data, size_t bytes) {
  if (bytes >= kLargePagesFrom) (void)madvise(data, bytes, MADV_HUGEPAGE);
}

unsigned char* NewMapping(size_t bytes) {
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  AdviseMappedLargePages(static_cast<unsigned char*>(data), bytes);
  return static_cast<unsigned char*>(data);
}

// Memory for `size` bytes and its usable capacity; null when there is none
// (or the armed fault says so). Fixed memory is always the allocator's.
unsigned char* NewData(size_t size, bool zeroed, size_t* capacity, bool* mapped) {
  if (posix::AllocationFaultDue() || size > kLargestBlock) return nullptr;
  if (mapped != nullptr && size >= kMappedFrom) {
    // Fresh pages read as zero: no fill either way.
    const size_t bytes = PageRounded(size);
    unsigned char* data = NewMapping(bytes);
    if (data != nullptr) {
      *capacity = bytes;
      *mapped = true;
      return data;
    }
  }
  const size_t bytes = size == 0 ? 1 : size;
  auto* data = static_cast<unsigned char*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
  if (data != nullptr) {
    *capacity = malloc_usable_size(data);
    AdviseLargePages(data, *capacity);
  }
  return data;
}

void FreeData(unsigned char* data, size_t capacity, bool mapped) {
  if (mapped)
    (void)munmap(data, capacity);
  else
    std::free(data);
}

bool Locked(const MemoryBlock& block) { return block.lockCount.load(std::memory_order_acquire) > 0; }

// A mapped block's data remapped to `bytes` (whole pages): the pages move
// with their content, the new ones come zeroed.
bool Remap(MemoryBlock& block, size_t bytes) {
  void* data = mremap(block.data, block.capacity, bytes, MREMAP_MAYMOVE);
  if (data == MAP_FAILED) return false;
  block.data = static_cast<unsigned char*>(data);
  block.capacity = bytes;
  return true;
}

// Moves an unlocked block's data to at least `size` bytes of new memory,
// with room for growth so that a block grown step by step is copied a
// logarithmic number of times (a mapped one, not at all). False with the
// block unchanged on failure.
bool Regrow(MemoryBlock& block, size_t size) {
  if (posix::AllocationFaultDue() || size > kLargestBlock) return false;
  const size_t roomy = block.capacity + block.capacity / 2;
  const size_t wanted = roomy > size && roomy <= kLargestBlock ? roomy : size;
  if (block.mapped) {
    // Short of address space for the room, the exact size may still fit.
    if (!Remap(block, PageRounded(wanted)) && !Remap(block, PageRounded(size))) return false;
    AdviseMappedLargePages(block.data, block.capacity);
    return true;
  }
  if (size >= kMappedFrom) {
    // The last copy of the block's bytes: from here on it is remapped.
    size_t bytes = PageRounded(wanted);
    unsigned char* data = NewMapping(bytes);
    if (data == nullptr) data = NewMapping(bytes = PageRounded(size));
    if (data == nullptr) return false;
    std::memcpy(data, block.data, block.size);
    std::free(block.data);
    block.data = data;
    block.capacity = bytes;
    block.mapped = true;
    block.untouchedFrom = block.size;
    return true;
  }
  auto* data = wanted != size ? static_cast<unsigned char*>(std::realloc(block.data, wanted)) : nullptr;
  // Short of memory for the room, the exact size may still fit.
  if (data == nullptr) data = static_cast<unsigned char*>(std::realloc(block.data, size));
  if (data == nullptr) return false;  // realloc left the old data in place
  block.data = data;
  block.capacity = malloc_usable_size(data);
  AdviseLargePages(data, block.capacity);
  return true;
}

// Gives back the capacity of an unlocked block beyond `size`; optional,
// so a failure keeps the old data.
void GiveBack(MemoryBlock& block, size_t size) {
  if (block.mapped) {
    // Shrinking a mapping leaves it where it is.
    const size_t bytes = PageRounded(size == 0 ? 1 : size);
    if (bytes < block.capacity && Remap(block, bytes) && block.untouchedFrom > bytes) block.untouchedFrom = bytes;
    return;
  }
  if (auto* data = static_cast<unsigned char*>(std::realloc(block.data, size == 0 ? 1 : size))) {
    block.data = data;
    block.capacity = malloc_usable_size(data);
  }
}

}  // namespace

namespace common::native {

std::atomic<int64_t>& LiveBlocks() {
  // Written by every allocating thread.
  static std::atomic<int64_t> liveBlocks{0};
  return liveBlocks;
}

BlockHandle NewBlock(size_t size, bool zeroed) {
  size_t capacity = 0;
  bool mapped = false;
  unsigned char* data = NewData(size, zeroed, &capacity, &mapped);
  if (data == nullptr) return nullptr;
  auto* block = new (std::nothrow) MemoryBlock{data, size, capacity};
  if (block == nullptr) {
    FreeData(data, capacity, mapped);
    return nullptr;
  }
  block->mapped = mapped;
  block->untouchedFrom = mapped ? size : 0;
  return block;
}

// The caller owns the handle while it resizes; the lock count it reads is
// its own and its callees' (a lock taken on another thread at the same
// moment is not ordered against the resize, as on the original platform).
BlockHandle ResizeBlock(BlockHandle block, size_t size, bool fill) {
  if (size > block->capacity) {
    // A locked block cannot move, and growth beyond its capacity would move it.
    if (Locked(*block) || !Regrow(*block, size)) return nullptr;
  } else if (size < block->capacity / 4 && block->capacity >= kReturnedCapacity && !Locked(*block)) {
    GiveBack(*block, size);
  }
  // Bytes beyond the old size may hold what an earlier shrink dropped; a
  // mapping's bytes that were never written need no fill.
  if (fill && size > block->size) {
    const size_t written = block->mapped && block->untouchedFrom < size ? block->untouchedFrom : size;
    if (written > block->size) std::memset(block->data + block->size, 0, written - block->size);
  }
  if (block->mapped && block->untouchedFrom < size) block->untouchedFrom = size;
  block->size = size;
  return block;
}

void* LockBlock(BlockHandle block) {
  block->lockCount.fetch_add(1, std::memory_order_acq_rel);
  return block->data;
}

void UnlockBlock(BlockHandle block) { posix::DecrementIfPositive(block->lockCount); }

size_t BlockSize(BlockHandle block) { return block->size; }

void FreeBlock(BlockHandle block) {
  FreeData(block->data, block->capacity, block->mapped);
  delete block;
}

}  // namespace common::native

void* AllocFixed(size_t size) {
  size_t capacity = 0;
  return NewData(size, true, &capacity, nullptr);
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
