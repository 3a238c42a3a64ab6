// TCP.MD5Digest and TCP.MakeCRAMresponse (RFC 2195).
#include <cstring>

#include "codec/base64.h"
#include "codec/commands.h"
#include "codec/md5.h"
#include "codec/text_unit.h"
#include "frame/host_values.h"

namespace codec {

namespace {

using namespace frame;

// Clears a buffer that held a password; volatile so the stores stay.
void Wipe(void* memory, size_t length) {
  volatile auto* bytes = static_cast<volatile char*>(memory);
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

// The raw types of the field behind a parameter: picture, binary and list
// values are digested as stored, with any NUL bytes in them.
bool IsRawParam(int16_t ref) {
  const int16_t field = GetParamFieldOfParam(ref);
  if (field < 0) return true;
  for (int16_t type : {hostapi::kFieldTypePicture, hostapi::kFieldTypeBinary, hostapi::kFieldTypeList}) {
    if (FieldHasType(field, type)) return true;
  }
  return false;
}

}  // namespace

ReturnCode Md5DigestCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  const int16_t digestField = ParamRef(2);
  OwnedBlock block;
  if (!block.Allocate(kLengthWord)) return kNoMemory;
  const bool raw = IsRawParam(ParamRef(1));
  if (!ReadParamBlock(ParamRef(1), raw, &block)) {
    SetParamText(digestField, "");
    return kBadParameter;
  }
  uint8_t digest[kMd5DigestLength];
  {
    BlockLock lock(block);
    if (raw) {
      Md5(lock.data(), block.count(), digest);
    } else {
      // Text ends at its first NUL character; the Unicode build digests
      // each character's low 8 bits, narrowed in place (byte i never lies
      // beyond character i).
      const size_t units = block.count(sizeof(TextUnit));
      const size_t length = NarrowHostChars(lock.units<HostChar>(), units, reinterpret_cast<char*>(lock.data()));
      Md5(lock.data(), length, digest);
    }
  }
  char hex[2 * kMd5DigestLength + 1];
  Md5ToHex(digest, hex);
  SetParamText(digestField, hex);
  return kDone;
}

namespace {

constexpr int kChallengeMax = 255;
constexpr int kNameMax = 200;

}  // namespace

ReturnCode MakeCramResponseCommand() {
  if (GetParamCount() < 4) return kBadParameter;
  char challenge[kChallengeMax + 1];
  GetParamText(ParamRef(1), kChallengeMax, challenge);
  if (!challenge[0]) return kBadParameter;
  uint8_t decoded[Base64DecodedBound(kChallengeMax)];
  const size_t decodedLength =
      Base64Decode(reinterpret_cast<const uint8_t*>(challenge), std::strlen(challenge), decoded);

  char user[kNameMax + 1];
  GetParamText(ParamRef(2), kNameMax, user);
  if (!user[0]) return kBadParameter;
  char password[kNameMax + 1];
  GetParamText(ParamRef(3), kNameMax, password);
  const size_t passwordLength = std::strlen(password);
  if (passwordLength == 0) return kBadParameter;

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
  SetParamText(ParamRef(4), response);
  return kDone;
}

}  // namespace codec
