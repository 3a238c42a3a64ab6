// MD5 with the 64 steps written out, so the compiler keeps the four state
// words and the sixteen message words in registers.
#include "codec/md5.h"

#include <bit>
#include <cstring>

namespace codec {

namespace {

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
  return x;
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t x) {
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
  std::memcpy(p, &x, 4);
}

// The round functions of RFC 1321, in forms with fewer operations: F picks
// bits of c or d by b, G picks bits of b or c by d (its two halves never
// overlap, so they may be added), H is the parity, I as written.
#define MD5_F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define MD5_G(b, c, d) (((b) & (d)) + ((c) & ~(d)))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define MD5_STEP(f, a, b, c, d, word, constant, shift) \
  do {                                                 \
    (a) += f((b), (c), (d)) + (word) + (constant);     \
    (a) = std::rotl((a), (shift)) + (b);               \
  } while (0)

// Processes `blocks` whole 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, data += kMd5BlockLength) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// Clears memory in a way the compiler may not drop as a dead store.
void Wipe(void* memory, size_t length) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(memory);
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->bitCount = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Update(Md5Context* context, const void* bytes, size_t length) {
  if (length == 0) return;  // `bytes` may then be null
  const auto* in = static_cast<const uint8_t*>(bytes);
  size_t held = static_cast<size_t>(context->bitCount >> 3) % kMd5BlockLength;
  context->bitCount += static_cast<uint64_t>(length) << 3;
  if (held != 0) {
    const size_t room = kMd5BlockLength - held;
    if (length < room) {
      std::memcpy(context->buffer + held, in, length);
      return;
    }
    std::memcpy(context->buffer + held, in, room);
    Transform(context->state, context->buffer, 1);
    in += room;
    length -= room;
  }
  const size_t blocks = length / kMd5BlockLength;
  Transform(context->state, in, blocks);
  in += blocks * kMd5BlockLength;
  length -= blocks * kMd5BlockLength;
  if (length != 0) std::memcpy(context->buffer, in, length);
}

void Md5Final(uint8_t digest[kMd5DigestLength], Md5Context* context) {
  // 0x80, zeros up to 56 bytes of the last block, the 64-bit bit count.
  uint8_t count[8];
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(context->bitCount >> (8 * i));
  const size_t held = static_cast<size_t>(context->bitCount >> 3) % kMd5BlockLength;
  static constexpr uint8_t kPadding[kMd5BlockLength] = {0x80};
  Md5Update(context, kPadding, held < 56 ? 56 - held : 120 - held);
  Md5Update(context, count, 8);
  for (int i = 0; i < 4; ++i) StoreLittleEndian32(digest + 4 * i, context->state[i]);
  Wipe(context, sizeof *context);
}

void Md5(const void* bytes, size_t length, uint8_t digest[kMd5DigestLength]) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, bytes, length);
  Md5Final(digest, &context);
}

void HmacMd5(const void* text, size_t textLength, const void* key, size_t keyLength, uint8_t digest[kMd5DigestLength]) {
  uint8_t block[kMd5BlockLength] = {};
  if (keyLength > kMd5BlockLength) {
    Md5(key, keyLength, block);
  } else if (keyLength != 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t pad[kMd5BlockLength];
  for (size_t i = 0; i < kMd5BlockLength; ++i) pad[i] = block[i] ^ 0x36;
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, pad, sizeof pad);
  Md5Update(&context, text, textLength);
  uint8_t inner[kMd5DigestLength];
  Md5Final(inner, &context);

  for (size_t i = 0; i < kMd5BlockLength; ++i) pad[i] = block[i] ^ 0x5c;
  Md5Init(&context);
  Md5Update(&context, pad, sizeof pad);
  Md5Update(&context, inner, sizeof inner);
  Md5Final(digest, &context);
  // The key material must not outlive the call on the stack.
  Wipe(block, sizeof block);
  Wipe(pad, sizeof pad);
  Wipe(inner, sizeof inner);
}

void Md5ToHex(const uint8_t digest[kMd5DigestLength], char hex[2 * kMd5DigestLength + 1]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kMd5DigestLength; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  hex[2 * kMd5DigestLength] = 0;
}

}  // namespace codec
