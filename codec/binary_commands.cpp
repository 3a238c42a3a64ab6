// TCP.WrapBinary and TCP.ExpandKeys: a binary field between a text prefix
// and suffix, and key replacement in a field's bytes, each worked in one
// block sized once.
#include <cstring>

#include "codec/block_limits.h"
#include "codec/commands.h"
#include "codec/expand_keys.h"
#include "codec/field_blocks.h"
#include "frame/host_values.h"

namespace codec {

namespace {

constexpr size_t kWord = sizeof(int32_t);

// Reads parameter `ref` into `block` (four bytes first, for the host to
// grow); text is turned into bytes.
bool ReadInto(int16_t ref, bool binary, OwnedBlock* block) {
  if (!frame::ReadParamBlock(ref, binary, block->slot())) return false;
  return binary || frame::TextBlockToBytes(block->slot());
}

int WrapBinary() {
  if (frame::GetParamCount() < 3) return 3;
  OwnedBlock prefix, suffix, content;
  if (!prefix.Allocate(kWord) || !suffix.Allocate(kWord) || !content.Allocate(kWord)) return 2;
  if (!ReadInto(frame::ParamRef(1), false, &prefix) || !ReadInto(frame::ParamRef(3), false, &suffix) ||
      !ReadInto(frame::ParamRef(2), true, &content)) {
    return 2;
  }
  const size_t p = prefix.count(), s = suffix.count(), c = content.count();
  if (p == 0 && s == 0) return 3;
  const uint64_t total = uint64_t{p} + c + s;
  if (!FitsBlock(total)) return 2;
  // The content's block takes the result unless there is no content; then
  // the prefix's block does.
  OwnedBlock& result = c != 0 ? content : prefix;
  if (!result.Resize(kWord + total)) return 2;
  {
    BlockLock out(result.get());
    BlockLock tail(suffix.get());
    if (c != 0) {
      BlockLock head(prefix.get());
      std::memmove(out.data() + p, out.data(), c);
      if (p != 0) std::memcpy(out.data(), head.data(), p);
    }
    if (s != 0) std::memcpy(out.data() + p + c, tail.data(), s);
  }
  result.setLength(static_cast<int32_t>(total));
  frame::SetParamBinaryHandle(frame::ParamRef(2), result.get());
  return 0;
}

// Room for the result of replacing `k` bytes by `m` in `data`: the worst-case
// bound when it fits a block, else the exact size after counting the
// matches (a second scan, only for huge fields). 0 when even that does not
// fit.
uint64_t ExpandCapacity(const OwnedBlock& data, size_t n, const char* key, size_t k, size_t m) {
  const uint64_t bound = ExpandKeysBound(n, k, m);
  if (FitsBlock(bound + 1)) return bound;
  BlockLock lock(data.get());
  const uint64_t exact = n + uint64_t{CountKeys(lock.data(), n, reinterpret_cast<const uint8_t*>(key), k)} * (m - k);
  return FitsBlock(exact + 1) ? exact : 0;
}

int ExpandKeys() {
  if (frame::GetParamCount() < 3) return 3;
  char key[61];
  frame::GetParamText(frame::ParamRef(2), 60, key);
  frame::ParamData replacementData, dataData;
  if (!frame::GetParamData(frame::ParamRef(3), &replacementData)) return 3;
  OwnedBlock replacement;
  replacement.Adopt(replacementData.block);
  if (!frame::GetParamData(frame::ParamRef(1), &dataData)) return 3;
  OwnedBlock data;
  data.Adopt(dataData.block);
  const size_t n = data.count(), k = std::strlen(key), m = replacement.count();
  if (n == 0 || k == 0) return 3;

  // Longer replacements: the data moves to the end of a block of the worst
  // case and the result is written from its front.
  uint64_t capacity = n;
  if (m > k) {
    capacity = ExpandCapacity(data, n, key, k, m);
    if (capacity == 0) return 2;
    const size_t size = kWord + capacity + 1;
    if (size < plat::AvailableMemory()) {
      OwnedBlock grown;
      if (!grown.Allocate(size)) return 2;
      {
        BlockLock from(data.get());
        BlockLock to(grown.get());
        std::memcpy(to.data() + (capacity - n), from.data(), n);
      }
      data.Adopt(grown.Release());  // frees the old block
    } else {
      if (!data.Resize(size)) return 2;
      BlockLock lock(data.get());
      std::memmove(lock.data() + (capacity - n), lock.data(), n);
    }
  }
  size_t length;
  {
    BlockLock lock(data.get());
    BlockLock with(replacement.get());
    length = ExpandKeysInPlace(lock.data(), static_cast<size_t>(capacity), n, reinterpret_cast<const uint8_t*>(key),
                               k, with.data(), m);
  }
  data.setLength(static_cast<int32_t>(length));
  data.Resize(kWord + length + 1);  // a failed trim only keeps the larger block
  if (dataData.isBinary) {
    frame::SetParamBinaryHandle(frame::ParamRef(1), data.get());
    return 0;
  }
  return frame::SetParamTextHandle(frame::ParamRef(1), data.get()) ? 0 : 2;
}

}  // namespace

void WrapBinaryCommand() { frame::SetReturnCode(WrapBinary()); }
void ExpandKeysCommand() { frame::SetReturnCode(ExpandKeys()); }

}  // namespace codec
