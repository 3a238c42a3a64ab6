// A library's resource table written out as a Windows resource script.
//
// On Windows the host reads a library's resources as the system's own PE
// resources (LoadStringW, FindResourceW). The library's table stays the one
// declaration of them: the build compiles the table's source once more with
// SOCKWELL_RESOURCE_SCRIPT defined, PLATFORM_RESOURCE_TABLE then makes the
// script as a constant in a section of its own, and the build copies that
// section out as the .rc that windres compiles into the DLL. Everything
// here runs in the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct StringResource;
struct DataResource;

namespace resource_script {

// The script's characters; Size rounds the text up to a multiple of this
// with blank lines, so that the section holds exactly the text whatever
// padding the object format gives a section.
inline constexpr size_t kRounding = 64;

// String ids are 16 bits in a PE string table.
inline constexpr uint32_t kLargestStringId = 0xFFFF;

template <size_t N>
struct Text {
  char chars[N];
};

// Writes the script into `out` (when not null) and answers its length. One
// pass for both, so the length always matches the text.
class Writer {
 public:
  constexpr explicit Writer(char* out) : out_(out) {}
  constexpr void Put(char c) {
    if (out_ != nullptr) out_[size_] = c;
    ++size_;
  }
  constexpr void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  constexpr void Decimal(uint32_t value) {
    char digits[10] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) Put(digits[--count]);
  }
  constexpr void Hex(uint32_t value, int places) {
    for (int shift = 4 * (places - 1); shift >= 0; shift -= 4) Put("0123456789abcdef"[(value >> shift) & 0xF]);
  }
  constexpr size_t size() const { return size_; }

 private:
  char* out_;
  size_t size_ = 0;
};

constexpr bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A UTF-16 string as the script's L"..." literal: printable ASCII as it
// is, anything else (and the quote and backslash) as a four-digit \x
// escape. A hex digit right after an escape is escaped too, since the
// resource compiler would read it as part of the escape.
constexpr void WideLiteral(Writer& out, const char16_t* text) {
  out.Put("L\"");
  bool afterEscape = false;
  for (; *text != u'\0'; ++text) {
    const char16_t c = *text;
    if (c < 0x20 || c > 0x7E || c == u'"' || c == u'\\' || (afterEscape && IsHexDigit(c))) {
      out.Put("\\x");
      out.Hex(c, 4);
      afterEscape = true;
    } else {
      out.Put(static_cast<char>(c));
      afterEscape = false;
    }
  }
  out.Put('"');
}

// Raw data as 16-bit words, low byte first (the script's own byte order),
// and an odd last byte as a one-character string, which the compiler
// stores without a NUL.
constexpr void DataBlock(Writer& out, const char* bytes, uint32_t size) {
  out.Put("BEGIN\n");
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    out.Put(i == 0 ? "  0x" : ", 0x");
    out.Hex(static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
                static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8,
            4);
  }
  if (size % 2 != 0) {
    out.Put(size > 1 ? ", \"\\" : "  \"\\");
    const auto last = static_cast<unsigned char>(bytes[size - 1]);
    out.Put(static_cast<char>('0' + (last >> 6)));
    out.Put(static_cast<char>('0' + ((last >> 3) & 7)));
    out.Put(static_cast<char>('0' + (last & 7)));
    out.Put('"');
  }
  out.Put("\nEND\n");
}

// A resource name as the script gives it: letters, digits and '_' only, so
// that it needs no quoting and no other name of the system looks the same.
constexpr bool PlainName(const char* name) {
  if (name == nullptr || *name == '\0' || (*name >= '0' && *name <= '9')) return false;
  for (; *name != '\0'; ++name) {
    const char c = *name;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

template <size_t S, size_t D>
constexpr bool Valid(const StringResource (&strings)[S], const DataResource (&data)[D]) {
  for (size_t i = 0; i < S; ++i) {
    if (strings[i].text == nullptr || strings[i].id > kLargestStringId) return false;
    for (size_t j = 0; j < i; ++j)
      if (strings[j].id == strings[i].id) return false;
  }
  for (size_t i = 0; i < D; ++i)
    if (!PlainName(data[i].name) || (data[i].data == nullptr && data[i].size != 0)) return false;
  return true;
}

template <size_t S, size_t D>
constexpr size_t Write(char* chars, const StringResource (&strings)[S], const DataResource (&data)[D]) {
  Writer out(chars);
  out.Put("// Made by the build from the library's resource table.\n");
  if (S > 0) {
    out.Put("STRINGTABLE\nBEGIN\n");
    for (size_t i = 0; i < S; ++i) {
      out.Put("  ");
      out.Decimal(strings[i].id);
      out.Put(", ");
      WideLiteral(out, strings[i].text);
      out.Put('\n');
    }
    out.Put("END\n");
  }
  for (size_t i = 0; i < D; ++i) {
    out.Put(data[i].name);
    out.Put(" RCDATA\n");
    DataBlock(out, data[i].data, data[i].size);
  }
  return out.size();
}

template <size_t S, size_t D>
constexpr size_t Size(const StringResource (&strings)[S], const DataResource (&data)[D]) {
  const size_t length = Write(nullptr, strings, data);
  return (length + kRounding - 1) / kRounding * kRounding;
}

template <size_t N, size_t S, size_t D>
constexpr Text<N> Make(const StringResource (&strings)[S], const DataResource (&data)[D]) {
  Text<N> script{};
  const size_t length = Write(script.chars, strings, data);
  for (size_t i = length; i < N; ++i) script.chars[i] = '\n';
  return script;
}

}  // namespace resource_script
}  // namespace plat
