// TCP.HexEncode and TCP.HexDecode: percent escapes, worked in the one block
// the host fills with the field's text. Both builds work on host characters
// (TextUnit), so the Unicode build keeps every character it does not escape.
#include <cstring>

#include "codec/commands.h"
#include "codec/percent.h"
#include "codec/text_unit.h"
#include "frame/host_values.h"

namespace codec {

namespace {

using namespace frame;

constexpr int16_t kField = ParamRef(1);
constexpr size_t kUnit = sizeof(TextUnit);

// Bytes of a text block of `units` characters and its NUL character.
constexpr size_t TextBlockSize(uint64_t units) { return sizeof(int32_t) + (units + 1) * kUnit; }

// Reads the field's host text, unconverted, and the flag of parameter 2.
ReturnCode ReadText(OwnedBlock* block, bool* flag) {
  const int count = GetParamCount();
  if (count < 1) return kBadParameter;
  if (!block->Allocate(kLengthWord)) return kNoMemory;
  if (!ReadParamBlock(kField, false, block)) return kBadParameter;
  *flag = count >= 2 && GetParamInt(ParamRef(2)) != 0;
  return kDone;
}

// Trims the block to `length` characters and its NUL, then hands it to the
// field. A failed trim leaves the field as it was.
ReturnCode WriteText(OwnedBlock* block, size_t length) {
  if (!block->Resize(TextBlockSize(length))) return kNoMemory;
  {
    BlockLock lock(*block);
    lock.units<TextUnit>()[length] = 0;
  }
  block->setLength(static_cast<int32_t>(length));
  SetParamHostTextBlock(kField, *block);
  return kDone;
}

}  // namespace

ReturnCode HexEncodeCommand() {
  OwnedBlock block;
  bool addLineFeeds = false;
  if (ReturnCode code = ReadText(&block, &addLineFeeds)) return code;
  const size_t n = block.count(kUnit);
  uint64_t capacity = PercentEncodeCapacity(n);
  if (!FitsBlock(capacity + 1, kUnit)) {
    // The worst case does not fit a block; the text itself may still.
    BlockLock lock(block);
    capacity = PercentEncodedLength(lock.units<TextUnit>(), n, addLineFeeds);
    if (!FitsBlock(capacity + 1, kUnit)) return kNoMemory;
  }
  if (!block.Resize(TextBlockSize(capacity))) return kNoMemory;
  size_t length;
  {
    BlockLock lock(block);
    TextUnit* units = lock.units<TextUnit>();
    std::memmove(units + (capacity - n), units, n * kUnit);
    length = PercentEncodeInPlace(units, static_cast<size_t>(capacity), n, addLineFeeds);
  }
  return WriteText(&block, length);
}

ReturnCode HexDecodeCommand() {
  OwnedBlock block;
  bool saveLineFeeds = false;
  if (ReturnCode code = ReadText(&block, &saveLineFeeds)) return code;
  const size_t n = block.count(kUnit);
  size_t length;
  {
    BlockLock lock(block);
    length = PercentDecodeInPlace(lock.units<TextUnit>(), n, saveLineFeeds);
  }
  return WriteText(&block, length);
}

}  // namespace codec
