#include "platform/blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool AllZero(const unsigned char* bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(PlatformBlocks, ResizeKeepsContentAndZeroFillsGrowth) {
  plat::BlockHandle block = plat::AllocBlock(16);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<unsigned char*>(plat::LockBlock(block));
  ASSERT_TRUE(AllZero(bytes, 0, 16));
  std::memset(bytes, 0xAB, 16);
  plat::UnlockBlock(block);

  // Shrinking then growing must not bring the dropped bytes back.
  block = plat::ReAllocBlock(block, 8);
  ASSERT_NE(block, nullptr);
  block = plat::ReAllocBlock(block, 1 << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(plat::BlockSize(block), size_t{1} << 20);
  bytes = static_cast<unsigned char*>(plat::LockBlock(block));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;
  EXPECT_TRUE(AllZero(bytes, 8, size_t{1} << 20));
  plat::UnlockBlock(block);
  plat::FreeBlock(block);
}

TEST(PlatformBlocks, LiveCountFollowsAllocationAndFree) {
  const int64_t before = plat::LiveBlockCount();
  plat::BlockHandle empty = plat::AllocBlock(0);
  plat::BlockHandle other = plat::AllocBlock(100);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(plat::LockBlock(empty), nullptr);  // a zero-size block is a real block
  EXPECT_EQ(plat::BlockSize(empty), 0u);
  EXPECT_EQ(plat::LiveBlockCount(), before + 2);
  other = plat::ReAllocBlock(other, 5000);  // a resize is not a new block
  EXPECT_EQ(plat::LiveBlockCount(), before + 2);
  plat::FreeBlock(empty);
  plat::FreeBlock(other);
  EXPECT_EQ(plat::LiveBlockCount(), before);
}

// A null handle is no block: every call on it does nothing, and a resize
// of it makes a new block, counted as any other (and not when it fails).
TEST(PlatformBlocks, NullHandleIsNoBlockAndResizesIntoANewOne) {
  const int64_t before = plat::LiveBlockCount();
  EXPECT_EQ(plat::LockBlock(nullptr), nullptr);
  plat::UnlockBlock(nullptr);
  EXPECT_EQ(plat::BlockSize(nullptr), 0u);
  plat::FreeBlock(nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), before);
  EXPECT_EQ(plat::ReAllocBlock(nullptr, SIZE_MAX), nullptr);
  EXPECT_EQ(plat::ReAllocBlockUnfilled(nullptr, SIZE_MAX), nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), before);

  plat::BlockHandle made = plat::ReAllocBlock(nullptr, 32);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), before + 1);
  EXPECT_EQ(plat::BlockSize(made), 32u);
  EXPECT_TRUE(AllZero(static_cast<unsigned char*>(plat::LockBlock(made)), 0, 32));
  plat::UnlockBlock(made);
  plat::FreeBlock(made);
  EXPECT_EQ(plat::LiveBlockCount(), before);
}

TEST(PlatformBlocks, ImpossibleSizesFailAndLeaveTheBlockIntact) {
  EXPECT_EQ(plat::AllocBlock(SIZE_MAX), nullptr);
  EXPECT_EQ(plat::AllocFixed(SIZE_MAX), nullptr);
  plat::BlockHandle block = plat::AllocBlock(4);
  ASSERT_NE(block, nullptr);
  std::memcpy(plat::LockBlock(block), "abcd", 4);
  plat::UnlockBlock(block);
  EXPECT_EQ(plat::ReAllocBlock(block, SIZE_MAX), nullptr);
  EXPECT_EQ(plat::BlockSize(block), 4u);
  EXPECT_EQ(std::memcmp(plat::LockBlock(block), "abcd", 4), 0);
  plat::UnlockBlock(block);
  plat::FreeBlock(block);
}

TEST(PlatformBlocks, FixedMemoryIsZeroFilled) {
  constexpr size_t kSize = 64 * 1024;
  auto* bytes = static_cast<unsigned char*>(plat::AllocFixed(kSize));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(AllZero(bytes, 0, kSize));
  plat::FreeFixed(bytes);
  EXPECT_GT(plat::AvailableMemory(), 0u);
}

TEST(PlatformBlocks, LockedBlockNeverMoves) {
  plat::BlockHandle block = plat::AllocBlock(16);
  ASSERT_NE(block, nullptr);
  auto* data = static_cast<unsigned char*>(plat::LockBlock(block));
  std::memcpy(data, "sixteen bytes ok", 16);

  // Growth far beyond any capacity: the block either grows where it is or
  // the call fails with the block whole; it never moves under the lock.
  plat::BlockHandle grown = plat::ReAllocBlock(block, 1 << 20);
  if (grown == nullptr) {
    EXPECT_EQ(plat::BlockSize(block), 16u);
  } else {
    EXPECT_EQ(grown, block);
    EXPECT_EQ(plat::LockBlock(block), data);
    plat::UnlockBlock(block);
  }
  EXPECT_EQ(std::memcmp(data, "sixteen bytes ok", 16), 0);
  // Shrinking a locked block keeps its address.
  ASSERT_EQ(plat::ReAllocBlock(block, 4), block);
  EXPECT_EQ(plat::LockBlock(block), data);
  plat::UnlockBlock(block);
  EXPECT_EQ(std::memcmp(data, "sixt", 4), 0);

  // Unlocked, it may move again and grows as asked.
  plat::UnlockBlock(block);
  ASSERT_EQ(plat::ReAllocBlock(block, 1 << 20), block);
  EXPECT_EQ(plat::BlockSize(block), size_t{1} << 20);
  auto* moved = static_cast<unsigned char*>(plat::LockBlock(block));
  EXPECT_EQ(std::memcmp(moved, "sixt", 4), 0);
  EXPECT_TRUE(AllZero(moved, 4, size_t{1} << 20));
  plat::UnlockBlock(block);
  plat::FreeBlock(block);
}

TEST(PlatformBlocks, LockedBlockGrowsInPlaceWithinItsCapacity) {
  plat::BlockHandle block = plat::AllocBlock(4096);
  ASSERT_NE(block, nullptr);
  std::memset(plat::LockBlock(block), 0xAB, 4096);
  plat::UnlockBlock(block);
  ASSERT_EQ(plat::ReAllocBlock(block, 16), block);

  void* data = plat::LockBlock(block);
  ASSERT_EQ(plat::ReAllocBlock(block, 4096), block);
  EXPECT_EQ(plat::LockBlock(block), data);
  plat::UnlockBlock(block);
  auto* bytes = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;
  EXPECT_TRUE(AllZero(bytes, 16, 4096));  // what the shrink dropped stays dropped
  plat::UnlockBlock(block);
  plat::FreeBlock(block);
}

// Blocks of several megabytes (which ask the system for large pages) hold
// every byte written, grow keeping their content and zero-fill the growth,
// filled or not.
TEST(PlatformBlocks, LargeBlocksAreOrdinaryBlocks) {
  const int64_t live = plat::LiveBlockCount();
  constexpr size_t kLarge = (size_t{12} << 20) + 3;
  for (const bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "filled" : "unfilled");
    plat::BlockHandle block = filled ? plat::AllocBlock(kLarge) : plat::AllocBlockUnfilled(kLarge);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(plat::LockBlock(block));
    if (filled) {
      EXPECT_TRUE(AllZero(bytes, 0, kLarge));
    }
    for (size_t i = 0; i < kLarge; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    plat::UnlockBlock(block);
    block = plat::ReAllocBlock(block, 2 * kLarge);
    ASSERT_NE(block, nullptr);
    bytes = static_cast<unsigned char*>(plat::LockBlock(block));
    bool kept = true;
    for (size_t i = 0; i < kLarge && kept; ++i) kept = bytes[i] == static_cast<unsigned char>(i * 7 + 1);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(AllZero(bytes, kLarge, 2 * kLarge));
    plat::UnlockBlock(block);
    plat::FreeBlock(block);
  }
  EXPECT_EQ(plat::LiveBlockCount(), live);
}

// A buffer grown step by step as data arrives (unfilled growth) keeps every
// byte written at each step, through the sizes where the platform changes
// how it holds the memory; given back and grown again, filled, its growth
// is zero, never the bytes dropped.
TEST(PlatformBlocks, GrowingBufferKeepsItsBytesAtEverySize) {
  const int64_t live = plat::LiveBlockCount();
  constexpr size_t kLast = size_t{72} << 20;
  auto mark = [](size_t i) { return static_cast<unsigned char>(i * 13 + 5); };
  plat::BlockHandle block = plat::AllocBlock(32760);
  ASSERT_NE(block, nullptr);
  size_t written = 0;
  for (size_t size = 32760; size <= kLast; size *= 2) {
    SCOPED_TRACE(size);
    plat::BlockHandle grown = plat::ReAllocBlockUnfilled(block, size);
    ASSERT_NE(grown, nullptr);
    block = grown;
    EXPECT_EQ(plat::BlockSize(block), size);
    auto* bytes = static_cast<unsigned char*>(plat::LockBlock(block));
    bool kept = true;
    for (size_t i = 0; i < written && kept; ++i) kept = bytes[i] == mark(i);
    EXPECT_TRUE(kept);
    // Filled to a little under the size, as a request leaves its room.
    for (; written < size - size / 8; ++written) bytes[written] = mark(written);
    plat::UnlockBlock(block);
  }
  // Given back, then grown again with the zero-fill.
  block = plat::ReAllocBlock(block, 4096);
  ASSERT_NE(block, nullptr);
  block = plat::ReAllocBlock(block, kLast);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<unsigned char*>(plat::LockBlock(block));
  bool kept = true;
  for (size_t i = 0; i < 4096 && kept; ++i) kept = bytes[i] == mark(i);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(AllZero(bytes, 4096, kLast));
  plat::UnlockBlock(block);
  // A null block is made, unfilled, as AllocBlockUnfilled makes one.
  plat::BlockHandle made = plat::ReAllocBlockUnfilled(nullptr, 100);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(plat::BlockSize(made), 100u);
  plat::FreeBlock(made);
  plat::FreeBlock(block);
  EXPECT_EQ(plat::LiveBlockCount(), live);
}

TEST(PlatformBlocks, UnfilledBlockIsAnOrdinaryBlock) {
  const int64_t before = plat::LiveBlockCount();
  plat::BlockHandle block = plat::AllocBlockUnfilled(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), before + 1);
  EXPECT_EQ(plat::BlockSize(block), 64u);
  std::memset(plat::LockBlock(block), 0x5A, 64);
  plat::UnlockBlock(block);
  ASSERT_EQ(plat::ReAllocBlock(block, 100000), block);
  auto* bytes = static_cast<unsigned char*>(plat::LockBlock(block));
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0x5A) << i;
  EXPECT_TRUE(AllZero(bytes, 64, 100000));  // growth is zero-filled as always
  plat::UnlockBlock(block);
  plat::FreeBlock(block);

  plat::BlockHandle empty = plat::AllocBlockUnfilled(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(plat::LockBlock(empty), nullptr);
  plat::UnlockBlock(empty);
  plat::FreeBlock(empty);
  EXPECT_EQ(plat::AllocBlockUnfilled(SIZE_MAX), nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), before);
}

}  // namespace
