// The rules of the payload conversion that need neither the host nor the
// discovery runtime: the limits, the fixed texts, which columns are binary,
// and where a text is read (a fixed area when it fits with its terminating
// zero, else one heap block kept for the rest of the conversion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/blocks.h"

namespace discovery {

// The key under which the rows travel, and a header row's key: at most this
// many characters.
inline constexpr int kPayloadKeyMax = 255;
// A payload whose root has more entries than this gives no header rows.
inline constexpr size_t kMaxHeaderEntries = 123;
// What a cell gets for a value that is not a string (or data, in a row).
inline constexpr const char* kNotAString = "Not a string";

// The header conversion splits the work buffer: a key with its terminating
// zero in the first bytes, a value in the rest.
inline constexpr size_t kHeaderKeyArea = kPayloadKeyMax + 1;
// Texts taken out of a parsed payload's strings up to this length go into
// the conversion's own fixed buffer of kStringBufferSize bytes.
inline constexpr size_t kStringBufferSize = 32010;
inline constexpr size_t kStringBufferChars = 32000;
// A heap buffer has this much room beyond the text it is made for.
inline constexpr size_t kHeapSlack = 10;

// Variable types 27 and 28 are binary: their cells travel as data values.
constexpr bool IsBinaryColumnType(int16_t type) { return type == 27 || type == 28; }

// The key of a header row whose column 1 is empty: "key " and the row
// number in decimal.
std::string HeaderKeyName(int32_t row);

// A text of `length` characters fits an area of `size` bytes only with its
// terminating zero.
constexpr bool FitsArea(uint64_t length, size_t size) { return length < size; }

// A heap buffer of platform memory, locked for its life (so its address
// holds) and freed with it.
class HeapBuffer {
 public:
  HeapBuffer() = default;
  ~HeapBuffer() { Free(); }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  // Frees any buffer held first; false when memory runs out.
  [[nodiscard]] bool Allocate(size_t size);
  void Free();
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  plat::BlockHandle block_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// Room for texts read one after another in one conversion: the fixed area
// when a text fits it, else one heap block of the text's length plus
// kHeapSlack, kept for the following texts and replaced by a larger one when
// a longer text comes. The heap block is freed with the area.
class TextArea {
 public:
  // `fixed` may be null (size 0): every text then goes to the heap.
  TextArea(char* fixed, size_t size) : fixed_(fixed), fixedSize_(fixed ? size : 0) {}
  TextArea(const TextArea&) = delete;
  TextArea& operator=(const TextArea&) = delete;

  // Room for `length` characters and a terminating zero; null when memory
  // runs out or the length is beyond any block.
  char* For(uint64_t length);
  // The bytes the last For() handed out may hold, the zero included.
  size_t capacity() const { return capacity_; }

 private:
  char* fixed_;
  size_t fixedSize_;
  HeapBuffer heap_;
  size_t capacity_ = 0;
};

}  // namespace discovery
