// TCP.Base64Encode and TCP.Base64Decode: the value of a field, text or
// binary, replaced by its encoding or decoding, written back as text.
#include "codec/base64.h"
#include "codec/commands.h"
#include "frame/host_values.h"

namespace codec {

using namespace frame;

namespace {

constexpr int16_t kField = ParamRef(1);

}  // namespace

ReturnCode Base64EncodeCommand() {
  if (GetParamCount() < 1) return kBadParameter;
  ParamData input;
  if (ReturnCode code = ReadParamBytes(kField, ValueKind::ByField, &input)) return code;
  const size_t n = input.length;
  // Exact, in 64 bits: the length word, the characters and a spare NUL.
  const uint64_t length = Base64EncodedLength(n);
  if (!FitsBlock(length + 1)) return kNoMemory;
  OwnedBlock result;
  if (!result.AllocateUnfilled(kLengthWord + length + 1)) return kNoMemory;
  {
    BlockLock in(input.block);
    BlockLock out(result);
    const size_t written = codec::Base64Encode(in.data(), n, reinterpret_cast<char*>(out.data()));
    out.data()[written] = 0;
  }
  result.setLength(static_cast<int32_t>(length));
  input.block.Free();
  return SetParamTextHandle(kField, result);
}

ReturnCode Base64DecodeCommand() {
  if (GetParamCount() < 1) return kBadParameter;
  ParamData data;
  if (ReturnCode code = ReadParamBytes(kField, ValueKind::ByField, &data)) return code;
  // Decoded in place: the bytes never outrun the characters they come from.
  size_t length;
  {
    BlockLock lock(data.block);
    length = codec::Base64Decode(lock.data(), data.length, lock.data());
  }
  data.block.setLength(static_cast<int32_t>(length));
  return SetParamTextHandle(kField, data.block);
}

}  // namespace codec
