// The system's part beneath the portable block code (platform/common/
// blocks.cpp): making, resizing, locking and freeing one block's memory,
// and where the process counts its live blocks. No system header is needed
// to read this one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/blocks.h"

namespace plat::common::native {

// Blocks alive in the process, counted by the portable part as blocks are
// made and freed.
std::atomic<int64_t>& LiveBlocks();

// A new block of `size` bytes, zero-filled when `zeroed`; null when memory
// runs out, the size is too large, or the armed fault says so.
BlockHandle NewBlock(size_t size, bool zeroed);
// Resizes `block` (never null) as ReAllocBlock says, zero-filling growth
// when `fill`: the new handle, or null with the block left intact.
BlockHandle ResizeBlock(BlockHandle block, size_t size, bool fill);
// The rest take a block that is not null.
void* LockBlock(BlockHandle block);
void UnlockBlock(BlockHandle block);
size_t BlockSize(BlockHandle block);
void FreeBlock(BlockHandle block);

}  // namespace plat::common::native
