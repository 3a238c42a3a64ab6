// TCP.Base64Encode and TCP.Base64Decode: the value of a field, text or
// binary, replaced by its encoding or decoding, written back as text.
#include <cstring>

#include "codec/base64.h"
#include "codec/block_limits.h"
#include "codec/commands.h"
#include "codec/field_blocks.h"
#include "frame/host_values.h"

namespace codec {

namespace {

constexpr int16_t kField = frame::ParamRef(1);

int Base64Encode() {
  if (frame::GetParamCount() < 1) return 3;
  OwnedBlock input;
  bool binary = false;
  if (int code = ReadParamBytes(kField, &input, &binary)) return code;
  const size_t n = input.count();
  // Exact, in 64 bits: the length word, the characters and a spare NUL.
  const uint64_t length = Base64EncodedLength(n);
  if (!FitsBlock(length + 1)) return 2;
  OwnedBlock result;
  if (!result.Allocate(sizeof(int32_t) + length + 1)) return 2;
  {
    BlockLock in(input.get());
    BlockLock out(result.get());
    const size_t written = codec::Base64Encode(in.data(), n, reinterpret_cast<char*>(out.data()));
    out.data()[written] = 0;
  }
  result.setLength(static_cast<int32_t>(length));
  input.Free();
  return frame::SetParamTextHandle(kField, result.get()) ? 0 : 2;
}

int Base64Decode() {
  if (frame::GetParamCount() < 1) return 3;
  OwnedBlock block;
  bool binary = false;
  if (int code = ReadParamBytes(kField, &block, &binary)) return code;
  // Decoded in place: the bytes never outrun the characters they come from.
  size_t length;
  {
    BlockLock data(block.get());
    length = codec::Base64Decode(data.data(), block.count(), data.data());
  }
  block.setLength(static_cast<int32_t>(length));
  return frame::SetParamTextHandle(kField, block.get()) ? 0 : 2;
}

}  // namespace

void Base64EncodeCommand() { frame::SetReturnCode(Base64Encode()); }
void Base64DecodeCommand() { frame::SetReturnCode(Base64Decode()); }

}  // namespace codec
