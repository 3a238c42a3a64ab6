// MD5 of RFC 1321 and HMAC-MD5 of RFC 2104.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

inline constexpr size_t kMd5DigestLength = 16;
inline constexpr size_t kMd5BlockLength = 64;

// The context of RFC 1321: four state words, the count of bits taken in, and
// the bytes of a block not yet complete.
struct Md5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t buffer[kMd5BlockLength];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* bytes, size_t length);
// Pads, writes the digest and wipes the context.
void Md5Final(uint8_t digest[kMd5DigestLength], Md5Context* context);

void Md5(const void* bytes, size_t length, uint8_t digest[kMd5DigestLength]);

// HMAC-MD5: a key longer than one block is replaced by its digest.
void HmacMd5(const void* text, size_t textLength, const void* key, size_t keyLength, uint8_t digest[kMd5DigestLength]);

// 32 lower-case hex digits, byte 0 first, high nibble first, and a NUL.
void Md5ToHex(const uint8_t digest[kMd5DigestLength], char hex[2 * kMd5DigestLength + 1]);

}  // namespace codec
