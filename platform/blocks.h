// Movable memory blocks, as the global memory of the original platform:
// allocated by a handle, locked while read or written, resizable with the
// content kept. The host and the libraries allocate, resize and free each
// other's blocks, so there is one allocator per process: this one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace plat {

struct MemoryBlock;
using BlockHandle = MemoryBlock*;

// A zero-filled block; null when memory runs out.
PLATFORM_API BlockHandle AllocBlock(size_t size);
// A block whose content is undefined, for one that is written whole next
// (no zero-fill); counted and freed as any other.
PLATFORM_API BlockHandle AllocBlockUnfilled(size_t size);
// Resizes keeping the content and zero-filling growth. Returns the new
// handle (which may differ), or null with the old block left intact. A
// locked block never moves: it grows only within the capacity it already
// has, or the call fails; shrinking keeps its address.
PLATFORM_API BlockHandle ReAllocBlock(BlockHandle block, size_t size);
// The same without the zero-fill: growth holds undefined bytes, for a
// block whose caller writes what it grows into before it reads it (a
// buffer filled as data arrives: large growth then touches no memory that
// the data does not). A null block is made unfilled.
PLATFORM_API BlockHandle ReAllocBlockUnfilled(BlockHandle block, size_t size);
// The block's data; stays at the same address while the block is locked,
// and otherwise until it is resized or freed. Locks nest.
PLATFORM_API void* LockBlock(BlockHandle block);
PLATFORM_API void UnlockBlock(BlockHandle block);
PLATFORM_API size_t BlockSize(BlockHandle block);
PLATFORM_API void FreeBlock(BlockHandle block);
// Blocks currently allocated in the process (for leak checks in tests).
PLATFORM_API int64_t LiveBlockCount();

// Fixed zero-filled memory (the shared block and the session table).
PLATFORM_API void* AllocFixed(size_t size);
PLATFORM_API void FreeFixed(void* memory);

// Available physical plus available virtual memory, in bytes.
PLATFORM_API uint64_t AvailableMemory();

}  // namespace plat
