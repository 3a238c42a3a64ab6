#include "codec/text_log.h"

#include <cstring>

namespace codec {

size_t LfToCrlf(const uint8_t* in, size_t n, uint8_t* out) {
  uint8_t* o = out;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\n') *o++ = '\r';
    *o++ = in[i];
  }
  return static_cast<size_t>(o - out);
}

size_t CrlfToLf(uint8_t* data, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') continue;
    data[out++] = data[i];
  }
  return out;
}

bool WriteTextMode(std::FILE* file, const char* text, size_t n) {
  // Translated in pieces through a buffer on the stack: the text may be
  // large, and the stream buffers anyway.
  constexpr size_t kPiece = 4096;
  uint8_t translated[2 * kPiece];
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  for (size_t done = 0; done < n;) {
    const size_t piece = n - done < kPiece ? n - done : kPiece;
    const size_t length = LfToCrlf(in + done, piece, translated);
    if (std::fwrite(translated, 1, length, file) != length) return false;
    done += piece;
  }
  return true;
}

bool ReadTextMode(std::FILE* file, uint8_t* out, size_t count, size_t* delivered) {
  *delivered = 0;
  const size_t read = count == 0 ? 0 : std::fread(out, 1, count, file);
  if (read < count && std::ferror(file)) return false;
  *delivered = CrlfToLf(out, read);
  return true;
}

}  // namespace codec
