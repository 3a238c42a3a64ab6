// Blocks as the codec commands hold them: an owner that frees its block on
// every path out of a command, a lock scoped to a block of code, and the
// reads and writes of field values that the commands share.
//
// All of this runs on the host's main thread, inside a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/host_values.h"
#include "platform/blocks.h"

namespace codec {

// One unit of host text as a command works on it: a byte in the 8-bit
// build, a code point in the Unicode build (unsigned, so bit 7 tests the
// same way in both).
using TextUnit = std::conditional_t<frame::kUnicodeBuild, char32_t, uint8_t>;
static_assert(sizeof(TextUnit) == sizeof(frame::HostChar));

// Owns one block {int32 length; data} and frees it when it goes. A block
// handed to the host with a SetParam... call stays ours (the host copies).
class OwnedBlock {
 public:
  OwnedBlock() = default;
  ~OwnedBlock() { plat::FreeBlock(handle_); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  // Takes over a block allocated elsewhere (GetParamData's).
  void Adopt(plat::BlockHandle handle);
  bool Allocate(size_t size);  // frees any block held first
  bool Resize(size_t size);    // false: the old block is kept
  void Free();
  plat::BlockHandle Release();  // the caller owns the block now

  plat::BlockHandle get() const { return handle_; }
  plat::BlockHandle* slot() { return &handle_; }  // for the host to fill
  explicit operator bool() const { return handle_ != nullptr; }

  int32_t length() const { return frame::BlockLength(handle_); }
  // The length word as a count of `unit`-byte units, never more than the
  // block holds (0 for no block or a negative length).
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
  ~BlockLock() { plat::UnlockBlock(handle_); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

  uint8_t* data() const { return base_ + sizeof(int32_t); }
  template <typename Unit>
  Unit* units() const {
    return reinterpret_cast<Unit*>(data());
  }

 private:
  plat::BlockHandle handle_;
  uint8_t* base_;
};

// Parameter `ref` is a raw field: it stands for a negative reference or for a
// field of the binary type.
bool IsBinaryParam(int16_t ref);

// Reads parameter `ref` into `block` (allocated here, four bytes first, for
// the host to grow): raw bytes for a binary field, else its text, which the
// Unicode build turns into bytes (frame::TextBlockToBytes). Returns 0, 2 (no
// block, or the conversion failed) or 3 (the host gave no block back).
int ReadParamBytes(int16_t ref, OwnedBlock* block, bool* binary);

}  // namespace codec
