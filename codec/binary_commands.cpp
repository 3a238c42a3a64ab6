// TCP.WrapBinary and TCP.ExpandKeys: a binary field between a text prefix
// and suffix, and key replacement in a field's bytes, each worked in one
// block sized once.
#include <cstring>

#include "codec/commands.h"
#include "codec/expand_keys.h"
#include "frame/host_values.h"

namespace codec {

namespace {

using namespace frame;

// Prefix and suffix as bytes, the content raw; a parameter that gives no
// block is a failure to get memory here, as is any other.
ReturnCode ReadPart(int16_t ref, ValueKind kind, ParamData* part) {
  ReturnCode code = ReadParamBytes(ref, kind, part);
  return code == kDone ? kDone : kNoMemory;
}

}  // namespace

ReturnCode WrapBinaryCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  ParamData prefix, suffix, content;
  if (ReturnCode code = ReadPart(ParamRef(1), ValueKind::Text, &prefix)) return code;
  if (ReturnCode code = ReadPart(ParamRef(3), ValueKind::Text, &suffix)) return code;
  if (ReturnCode code = ReadPart(ParamRef(2), ValueKind::Binary, &content)) return code;
  const size_t p = prefix.length, s = suffix.length, c = content.length;
  if (p == 0 && s == 0) return kBadParameter;
  const uint64_t total = uint64_t{p} + c + s;
  if (!FitsBlock(total)) return kNoMemory;
  // The content's block takes the result unless there is no content; then
  // the prefix's block does.
  OwnedBlock& result = c != 0 ? content.block : prefix.block;
  if (!result.Resize(kLengthWord + total)) return kNoMemory;
  {
    BlockLock out(result);
    BlockLock tail(suffix.block);
    if (c != 0) {
      BlockLock head(prefix.block);
      std::memmove(out.data() + p, out.data(), c);
      if (p != 0) std::memcpy(out.data(), head.data(), p);
    }
    if (s != 0) std::memcpy(out.data() + p + c, tail.data(), s);
  }
  result.setLength(static_cast<int32_t>(total));
  SetParamBinaryHandle(ParamRef(2), result);
  return kDone;
}

namespace {

// Room for the result of replacing `k` bytes by `m` in `data`: the worst-case
// bound when it fits a block, else the exact size after counting the
// matches (a second scan, only for huge fields). 0 when even that does not
// fit.
uint64_t ExpandCapacity(const OwnedBlock& data, size_t n, const std::string& key, size_t m) {
  const size_t k = key.size();
  const uint64_t bound = ExpandKeysBound(n, k, m);
  if (FitsBlock(bound + 1)) return bound;
  BlockLock lock(data);
  const uint64_t exact =
      n + uint64_t{CountKeys(lock.data(), n, reinterpret_cast<const uint8_t*>(key.data()), k)} * (m - k);
  return FitsBlock(exact + 1) ? exact : 0;
}

constexpr int kKeyMax = 60;

}  // namespace

ReturnCode ExpandKeysCommand() {
  if (GetParamCount() < 3) return kBadParameter;
  // The key's bytes follow the rule the data's text is read by, so a key
  // beyond U+00FF matches its own encoding and not a part of another's.
  const std::string key = GetParamTextBytes(ParamRef(2), kKeyMax);
  ParamData replacement, data;
  if (GetParamData(ParamRef(3), &replacement) != kDone) return kBadParameter;
  if (GetParamData(ParamRef(1), &data) != kDone) return kBadParameter;
  const size_t n = data.length, k = key.size(), m = replacement.length;
  if (n == 0 || k == 0) return kBadParameter;

  // Longer replacements: the data moves to the end of a block of the worst
  // case and the result is written from its front.
  uint64_t capacity = n;
  if (m > k) {
    capacity = ExpandCapacity(data.block, n, key, m);
    if (capacity == 0) return kNoMemory;
    const size_t size = kLengthWord + capacity + 1;
    if (size < plat::AvailableMemory()) {
      OwnedBlock grown;
      if (!grown.AllocateUnfilled(size)) return kNoMemory;
      {
        BlockLock from(data.block);
        BlockLock to(grown);
        std::memcpy(to.data() + (capacity - n), from.data(), n);
      }
      data.block = std::move(grown);  // frees the old block
    } else {
      if (!data.block.Resize(size)) return kNoMemory;
      BlockLock lock(data.block);
      std::memmove(lock.data() + (capacity - n), lock.data(), n);
    }
  }
  size_t length;
  {
    BlockLock lock(data.block);
    BlockLock with(replacement.block);
    length = ExpandKeysInPlace(lock.data(), static_cast<size_t>(capacity), n,
                               reinterpret_cast<const uint8_t*>(key.data()), k, with.data(), m);
  }
  data.block.setLength(static_cast<int32_t>(length));
  (void)data.block.Resize(kLengthWord + length + 1);  // a failed trim only keeps the larger block
  if (data.isBinary) {
    SetParamBinaryHandle(ParamRef(1), data.block);
    return kDone;
  }
  return SetParamTextHandle(ParamRef(1), data.block);
}

}  // namespace codec
