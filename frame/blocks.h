// Movable blocks as the libraries hold them. A block that carries a value
// is {int32 length; data}; the host and the libraries allocate, resize and
// free each other's blocks through the one allocator of the platform.
//
// Ownership: an OwnedBlock is the one owner of its block and frees it on
// every path out of the scope; a block handed to the host with a
// SetParam... call stays ours (the host copies it). A BlockLock keeps the
// block locked, so it does not move, for as long as the lock lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/blocks.h"

namespace frame {

// No value may hold more than an int32 can count. Sizes are worked out in
// 64 bits and anything beyond kMaxBlockData is refused (the caller returns
// kNoMemory) instead of letting a 32-bit or floating-point size wrap and
// under-allocate. The slack leaves room for the length word, a terminating
// NUL unit and the few spare bytes the commands keep behind their data.
inline constexpr uint64_t kMaxBlockData = 0x7FFFFFFFull - 64;

// True when `units` data units of `unitSize` bytes each fit one block.
constexpr bool FitsBlock(uint64_t units, uint64_t unitSize = 1) { return units <= kMaxBlockData / unitSize; }

inline constexpr size_t kLengthWord = sizeof(int32_t);

class OwnedBlock {
 public:
  OwnedBlock() = default;
  // Takes over a block allocated elsewhere.
  explicit OwnedBlock(plat::BlockHandle adopted) : handle_(adopted) {}
  ~OwnedBlock() { plat::FreeBlock(handle_); }
  OwnedBlock(OwnedBlock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedBlock& operator=(OwnedBlock&& other) noexcept;
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  // Both free any block held first; false when memory runs out.
  [[nodiscard]] bool Allocate(size_t size);          // zero-filled
  [[nodiscard]] bool AllocateUnfilled(size_t size);  // for a block written whole next
  // Keeps the content and zero-fills growth; false keeps the old block.
  [[nodiscard]] bool Resize(size_t size);
  void Free();
  // The caller owns the block now.
  [[nodiscard]] plat::BlockHandle Release();

  plat::BlockHandle get() const { return handle_; }
  // For the host to fill or resize in place (GetValue of a block kind).
  plat::BlockHandle* slot() { return &handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  size_t size() const { return plat::BlockSize(handle_); }

  // The length word as a count of `unit`-byte units, never more than the
  // block holds (0 for no block or a negative length). Every reader of a
  // length word goes through this: the host's word is not trusted.
  size_t count(size_t unit = 1) const;
  void setLength(int32_t length);

 private:
  plat::BlockHandle handle_ = nullptr;
};

// Locks a block for the life of the object. data() is the first unit after
// the length word.
class BlockLock {
 public:
  explicit BlockLock(plat::BlockHandle handle)
      : handle_(handle), base_(static_cast<uint8_t*>(plat::LockBlock(handle))) {}
  explicit BlockLock(const OwnedBlock& block) : BlockLock(block.get()) {}
  ~BlockLock() { plat::UnlockBlock(handle_); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

  uint8_t* base() const { return base_; }
  uint8_t* data() const { return base_ + kLengthWord; }
  template <typename Unit>
  Unit* units() const {
    return reinterpret_cast<Unit*>(data());
  }

 private:
  plat::BlockHandle handle_;
  uint8_t* base_;
};

}  // namespace frame
