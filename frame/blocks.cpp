/*
 * Gives each platform block one owner: freeing, moving or releasing it clears handle_, so the
 * destructor cannot free it a second time, and the length word at the block's start is read and
 * written under a lock.
 */
#include "frame/blocks.h"

#include <cstring>

namespace frame {

OwnedBlock& OwnedBlock::operator=(OwnedBlock&& other) noexcept {
  if (this != &other) {
    Free();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool OwnedBlock::Allocate(size_t size) {
  Free();
  handle_ = plat::AllocBlock(size);
  return handle_ != nullptr;
}

bool OwnedBlock::AllocateUnfilled(size_t size) {
  Free();
  handle_ = plat::AllocBlockUnfilled(size);
  return handle_ != nullptr;
}

bool OwnedBlock::Resize(size_t size) {
  plat::BlockHandle resized = plat::ReAllocBlock(handle_, size);
  // The old handle stays in place until the new one is known; overwriting it with null would leak
  // the block.
  if (!resized) return false;
  handle_ = resized;
  return true;
}

void OwnedBlock::Free() {
  plat::FreeBlock(handle_);
  handle_ = nullptr;
}

plat::BlockHandle OwnedBlock::Release() {
  plat::BlockHandle handle = handle_;
  handle_ = nullptr;
  return handle;
}

size_t OwnedBlock::count(size_t unit) const {
  const size_t bytes = size();
  if (!handle_ || bytes < kLengthWord) return 0;
  int32_t length;
  {
    BlockLock lock(handle_);
    std::memcpy(&length, lock.base(), sizeof length);
  }
  if (length <= 0) return 0;
  // A 12-byte block of 2-byte units has room for (12 - 4) / 2 = 4, so a length word of 10 counts
  // as 4 and one of 3 as 3.
  const size_t room = (bytes - kLengthWord) / unit;
  return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
}

void OwnedBlock::setLength(int32_t length) {
  BlockLock lock(handle_);
  std::memcpy(lock.base(), &length, sizeof length);
}

}  // namespace frame
