// TCP.HexEncode and TCP.HexDecode: percent escapes, worked in the one block
// the host fills with the field's text. Both builds work on host characters
// (TextUnit), so the Unicode build keeps every character it does not escape.
#include <cstring>

#include "codec/block_limits.h"
#include "codec/commands.h"
#include "codec/field_blocks.h"
#include "codec/percent.h"
#include "frame/host_values.h"

namespace codec {

namespace {

constexpr int16_t kField = frame::ParamRef(1);
constexpr size_t kUnit = sizeof(TextUnit);

// Bytes of a text block of `units` characters and its NUL character.
constexpr size_t TextBlockSize(uint64_t units) { return sizeof(int32_t) + (units + 1) * kUnit; }

// Reads the field's text and the flag of parameter 2; 0 or the return code.
int ReadText(OwnedBlock* block, bool* flag) {
  const int count = frame::GetParamCount();
  if (count < 1) return 3;
  if (!block->Allocate(sizeof(int32_t))) return 2;
  if (!frame::ReadParamBlock(kField, false, block->slot())) return 3;
  *flag = count >= 2 && frame::GetParamInt(frame::ParamRef(2)) != 0;
  return 0;
}

// Trims the block to `length` characters and its NUL, then hands it to the
// field. A failed trim leaves the field as it was.
int WriteText(OwnedBlock* block, size_t length) {
  if (!block->Resize(TextBlockSize(length))) return 2;
  {
    BlockLock lock(block->get());
    lock.units<TextUnit>()[length] = 0;
  }
  block->setLength(static_cast<int32_t>(length));
  frame::SetParamHostTextBlock(kField, block->get());
  return 0;
}

int HexEncode() {
  OwnedBlock block;
  bool addLineFeeds = false;
  if (int code = ReadText(&block, &addLineFeeds)) return code;
  const size_t n = block.count(kUnit);
  uint64_t capacity = PercentEncodeCapacity(n);
  if (!FitsBlock(capacity + 1, kUnit)) {
    // The worst case does not fit a block; the text itself may still.
    BlockLock lock(block.get());
    capacity = PercentEncodedLength(lock.units<TextUnit>(), n, addLineFeeds);
    if (!FitsBlock(capacity + 1, kUnit)) return 2;
  }
  if (!block.Resize(TextBlockSize(capacity))) return 2;
  size_t length;
  {
    BlockLock lock(block.get());
    TextUnit* units = lock.units<TextUnit>();
    std::memmove(units + (capacity - n), units, n * kUnit);
    length = PercentEncodeInPlace(units, static_cast<size_t>(capacity), n, addLineFeeds);
  }
  return WriteText(&block, length);
}

int HexDecode() {
  OwnedBlock block;
  bool saveLineFeeds = false;
  if (int code = ReadText(&block, &saveLineFeeds)) return code;
  const size_t n = block.count(kUnit);
  size_t length;
  {
    BlockLock lock(block.get());
    length = PercentDecodeInPlace(lock.units<TextUnit>(), n, saveLineFeeds);
  }
  return WriteText(&block, length);
}

}  // namespace

void HexEncodeCommand() { frame::SetReturnCode(HexEncode()); }
void HexDecodeCommand() { frame::SetReturnCode(HexDecode()); }

}  // namespace codec
