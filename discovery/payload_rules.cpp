#include "discovery/payload_rules.h"

#include <cstdio>

namespace discovery {

namespace {
// No block may hold more than an int32 can count (the host's blocks carry
// an int32 length).
constexpr uint64_t kMaxHeapText = 0x7FFFFFFFull - 64;
}  // namespace

std::string HeaderKeyName(int32_t row) {
  char name[24];
  std::snprintf(name, sizeof name, "key %d", static_cast<int>(row));
  return name;
}

bool HeapBuffer::Allocate(size_t size) {
  Free();
  plat::BlockHandle block = plat::AllocBlockUnfilled(size);
  if (!block) return false;
  block_ = block;
  data_ = static_cast<char*>(plat::LockBlock(block));
  size_ = size;
  return true;
}

void HeapBuffer::Free() {
  if (block_) {
    plat::UnlockBlock(block_);
    plat::FreeBlock(block_);
  }
  block_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

char* TextArea::For(uint64_t length) {
  capacity_ = 0;
  if (FitsArea(length, fixedSize_)) {
    capacity_ = fixedSize_;
    return fixed_;
  }
  if (length > kMaxHeapText) return nullptr;
  const size_t needed = static_cast<size_t>(length) + kHeapSlack;
  // A longer text replaces the block; the smaller one goes first.
  if (heap_.size() < needed && !heap_.Allocate(needed)) return nullptr;
  capacity_ = heap_.size();
  return heap_.data();
}

}  // namespace discovery
