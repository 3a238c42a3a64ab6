// The parts of platform/blocks.h that are the same on every system: null
// handles, a null block resized into a new one, and the count of live
// blocks, over the system's memory (platform/common/block_layer.h).
#include "platform/blocks.h"

#include "platform/common/block_layer.h"

namespace plat {

namespace {

BlockHandle Counted(BlockHandle block) {
  if (block != nullptr) common::native::LiveBlocks().fetch_add(1, std::memory_order_relaxed);
  return block;
}

BlockHandle Resize(BlockHandle block, size_t size, bool fill) {
  if (block == nullptr) return Counted(common::native::NewBlock(size, fill));
  return common::native::ResizeBlock(block, size, fill);
}

}  // namespace

BlockHandle AllocBlock(size_t size) { return Counted(common::native::NewBlock(size, true)); }

BlockHandle AllocBlockUnfilled(size_t size) { return Counted(common::native::NewBlock(size, false)); }

BlockHandle ReAllocBlock(BlockHandle block, size_t size) { return Resize(block, size, true); }

BlockHandle ReAllocBlockUnfilled(BlockHandle block, size_t size) { return Resize(block, size, false); }

void* LockBlock(BlockHandle block) { return block == nullptr ? nullptr : common::native::LockBlock(block); }

void UnlockBlock(BlockHandle block) {
  if (block != nullptr) common::native::UnlockBlock(block);
}

size_t BlockSize(BlockHandle block) { return block == nullptr ? 0 : common::native::BlockSize(block); }

void FreeBlock(BlockHandle block) {
  if (block == nullptr) return;
  common::native::FreeBlock(block);
  common::native::LiveBlocks().fetch_sub(1, std::memory_order_relaxed);
}

int64_t LiveBlockCount() { return common::native::LiveBlocks().load(std::memory_order_relaxed); }

}  // namespace plat
