// TCP.MD5Digest and TCP.MakeCRAMresponse (RFC 2195).
#include <cstring>

#include "codec/base64.h"
#include "codec/commands.h"
#include "codec/field_blocks.h"
#include "codec/md5.h"
#include "frame/host_values.h"

namespace codec {

namespace {

// Clears a buffer that held a password; volatile so the stores stay.
void Wipe(void* memory, size_t length) {
  volatile auto* bytes = static_cast<volatile char*>(memory);
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

// The raw types of the field behind a parameter: picture, binary and list
// values are digested as stored, with any NUL bytes in them.
bool IsRawParam(int16_t ref) {
  const int16_t field = frame::GetParamFieldOfParam(ref);
  if (field < 0) return true;
  for (int16_t type : {hostapi::kFieldTypePicture, hostapi::kFieldTypeBinary, hostapi::kFieldTypeList}) {
    if (frame::FieldHasType(field, type)) return true;
  }
  return false;
}

int Md5Digest() {
  if (frame::GetParamCount() < 2) return 3;
  const int16_t digestField = frame::ParamRef(2);
  OwnedBlock block;
  if (!block.Allocate(sizeof(int32_t))) return 2;
  const bool raw = IsRawParam(frame::ParamRef(1));
  if (!frame::ReadParamBlock(frame::ParamRef(1), raw, block.slot())) {
    frame::SetParamText(digestField, "");
    return 3;
  }
  uint8_t digest[kMd5DigestLength];
  {
    BlockLock lock(block.get());
    if (raw) {
      Md5(lock.data(), block.count(), digest);
    } else {
      // Text ends at its first NUL character; the Unicode build digests
      // each character's low 8 bits, narrowed in place (byte i never lies
      // beyond character i).
      const size_t units = block.count(sizeof(TextUnit));
      const TextUnit* text = lock.units<TextUnit>();
      size_t length = 0;
      while (length < units && text[length] != 0) ++length;
      if constexpr (frame::kUnicodeBuild) {
        for (size_t i = 0; i < length; ++i) lock.data()[i] = static_cast<uint8_t>(text[i] & 0xFF);
      }
      Md5(lock.data(), length, digest);
    }
  }
  char hex[2 * kMd5DigestLength + 1];
  Md5ToHex(digest, hex);
  frame::SetParamText(digestField, hex);
  return 0;
}

constexpr int kChallengeMax = 255;
constexpr int kNameMax = 200;

int MakeCramResponse() {
  if (frame::GetParamCount() < 4) return 3;
  char challenge[kChallengeMax + 1];
  frame::GetParamText(frame::ParamRef(1), kChallengeMax, challenge);
  if (!challenge[0]) return 3;
  uint8_t decoded[Base64DecodedBound(kChallengeMax)];
  const size_t decodedLength =
      Base64Decode(reinterpret_cast<const uint8_t*>(challenge), std::strlen(challenge), decoded);

  char user[kNameMax + 1];
  frame::GetParamText(frame::ParamRef(2), kNameMax, user);
  if (!user[0]) return 3;
  char password[kNameMax + 1];
  frame::GetParamText(frame::ParamRef(3), kNameMax, password);
  const size_t passwordLength = std::strlen(password);
  if (passwordLength == 0) return 3;

  uint8_t digest[kMd5DigestLength];
  HmacMd5(decoded, decodedLength, password, passwordLength, digest);
  Wipe(password, sizeof password);

  // "user digest": the name, one space, 32 hex digits, no line ending.
  char line[kNameMax + 1 + 2 * kMd5DigestLength + 1];
  const size_t userLength = std::strlen(user);
  std::memcpy(line, user, userLength);
  line[userLength] = ' ';
  Md5ToHex(digest, line + userLength + 1);
  const size_t lineLength = userLength + 1 + 2 * kMd5DigestLength;

  char response[Base64EncodedLength(sizeof line) + 1];
  response[Base64Encode(reinterpret_cast<const uint8_t*>(line), lineLength, response)] = 0;
  frame::SetParamText(frame::ParamRef(4), response);
  return 0;
}

}  // namespace

void Md5DigestCommand() { frame::SetReturnCode(Md5Digest()); }
void MakeCramResponseCommand() { frame::SetReturnCode(MakeCramResponse()); }

}  // namespace codec
