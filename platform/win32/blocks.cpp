#include "platform/blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/common/block_layer.h"
#include "platform/win32/internal.h"

namespace plat {

// A movable block is a global memory handle of the system's own, so the
// host and every DLL may allocate, resize and free each other's blocks.
// Two rules of the system are wrapped:
// - a block of size 0 is "discarded" and locks to nothing; it is made with
//   one byte and its size kept as 0 by a one-byte marker after the data,
//   so that it locks to a usable pointer and reports size 0;
// - GlobalReAlloc with GMEM_MOVEABLE moves a block even while it is locked;
//   a locked block is resized in place only (no GMEM_MOVEABLE), which fails
//   when it cannot grow where it is.
//
// The size the user asked for is kept in the block's last bytes: the
// system's GlobalSize gives the size rounded up.

namespace {

constexpr size_t kTrailer = sizeof(uint64_t);  // the user's size, after the data
// 64 TiB on 64-bit Windows; half the address space on 32-bit Windows, so
// that the size and the trailer never wrap.
constexpr size_t kLargestBlock =
    static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 46, std::numeric_limits<size_t>::max() / 2));

HGLOBAL AsGlobal(BlockHandle block) { return reinterpret_cast<HGLOBAL>(block); }
BlockHandle AsBlock(HGLOBAL global) { return reinterpret_cast<BlockHandle>(global); }

size_t StoredSize(HGLOBAL global) {
  const SIZE_T bytes = GlobalSize(global);
  if (bytes < kTrailer) return 0;
  auto* data = static_cast<unsigned char*>(GlobalLock(global));
  if (data == nullptr) return 0;
  uint64_t size = 0;
  std::memcpy(&size, data + bytes - kTrailer, sizeof size);
  GlobalUnlock(global);
  return static_cast<size_t>(size);
}

void Store(unsigned char* data, SIZE_T bytes, size_t size) {
  const uint64_t value = size;
  std::memcpy(data + bytes - kTrailer, &value, sizeof value);
}

bool Locked(HGLOBAL global) { return (GlobalFlags(global) & GMEM_LOCKCOUNT) != 0; }

}  // namespace

namespace common::native {

std::atomic<int64_t>& LiveBlocks() { return win32::Process().liveBlocks; }

BlockHandle NewBlock(size_t size, bool zeroed) {
  if (win32::AllocationFaultDue() || size > kLargestBlock) return nullptr;
  HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | (zeroed ? GMEM_ZEROINIT : 0), size + kTrailer);
  if (global == nullptr) return nullptr;
  auto* data = static_cast<unsigned char*>(GlobalLock(global));
  if (data == nullptr) {
    GlobalFree(global);
    return nullptr;
  }
  Store(data, GlobalSize(global), size);
  GlobalUnlock(global);
  return AsBlock(global);
}

BlockHandle ResizeBlock(BlockHandle block, size_t size, bool fill) {
  HGLOBAL global = AsGlobal(block);
  if (size > kLargestBlock) return nullptr;
  const size_t oldSize = StoredSize(global);
  const SIZE_T oldBytes = GlobalSize(global);
  const bool locked = Locked(global);
  if (size + kTrailer > oldBytes) {
    // Growth beyond the capacity needs new memory; a locked block only
    // grows in place.
    if (!locked && win32::AllocationFaultDue()) return nullptr;
    if (locked) {
      HGLOBAL same = GlobalReAlloc(global, size + kTrailer, 0);
      if (same == nullptr) return nullptr;
      global = same;
    } else {
      HGLOBAL moved = GlobalReAlloc(global, size + kTrailer, GMEM_MOVEABLE);
      if (moved == nullptr) return nullptr;
      global = moved;
    }
  }
  auto* data = static_cast<unsigned char*>(GlobalLock(global));
  if (data == nullptr) return nullptr;
  const SIZE_T bytes = GlobalSize(global);
  // Bytes beyond the old size may hold an earlier size's trailer.
  if (fill && size > oldSize) std::memset(data + oldSize, 0, size - oldSize);
  Store(data, bytes, size);
  GlobalUnlock(global);
  return AsBlock(global);
}

void* LockBlock(BlockHandle block) { return GlobalLock(AsGlobal(block)); }

void UnlockBlock(BlockHandle block) { GlobalUnlock(AsGlobal(block)); }

size_t BlockSize(BlockHandle block) { return StoredSize(AsGlobal(block)); }

void FreeBlock(BlockHandle block) { GlobalFree(AsGlobal(block)); }

}  // namespace common::native

void* AllocFixed(size_t size) {
  if (win32::AllocationFaultDue()) return nullptr;
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size == 0 ? 1 : size);
}

void FreeFixed(void* memory) {
  if (memory != nullptr) GlobalFree(memory);
}

uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  // The commit limit left counts physical memory and the paging file
  // together; it is below the free physical memory only without a
  // paging file.
  return std::max<uint64_t>(status.ullAvailPhys, status.ullAvailPageFile);
}

}  // namespace plat
