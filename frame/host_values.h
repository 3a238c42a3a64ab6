// The host value layer: every host service the libraries use, as typed
// operations over the callback codes of host_interface.h. Nothing else calls
// the callback. Library text is NUL-terminated bytes in both builds; the
// Unicode build exchanges 32-bit code points with the host and converts at
// this boundary (bytes widen to the code point of the same value, code
// points narrow to their low 8 bits).
//
// All of these run on the host's main thread only, inside an entry call:
// the callback of the call in progress is the one they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/host_interface.h"
#include "platform/blocks.h"

namespace frame {

#ifdef SOCKWELL_UNICODE
using HostChar = char32_t;
inline constexpr bool kUnicodeBuild = true;
#else
using HostChar = char;
inline constexpr bool kUnicodeBuild = false;
#endif
using HostString = std::basic_string<HostChar>;

// The callback of the entry call in progress.
void SetHostCallback(hostapi::HostCallback callback);
hostapi::HostCallback CurrentHostCallback();

using hostapi::kFirstParamRef;
using hostapi::kParamCountRef;
using hostapi::kReturnValueRef;
// Field reference of parameter n (1-based).
constexpr int16_t ParamRef(int n) { return static_cast<int16_t>(kFirstParamRef + n - 1); }

// --- numbers and the return value -----------------------------------------
int GetParamCount();
// Truncated toward zero; outside the int32 range (or NaN) -2147483648, NaN 0.
int32_t GetParamInt(int16_t ref);
double GetParamNumber(int16_t ref);
void SetParamInt(int16_t ref, int32_t value);  // the low 16 bits, sign-extended
void SetReturnCode(int32_t code);              // SetParamInt(200, code)
void SetParamLong(int16_t ref, int32_t value);
void SetParamNumber(int16_t ref, double value);  // SetValue kind 0
// Conversion of a host number to int32 as GetParamInt does it.
int32_t NumberToInt32(double value);

// --- text -------------------------------------------------------------------
// Reads at most `max` characters into `buffer` (room for max + 1 bytes).
void GetParamText(int16_t ref, int max, char* buffer);
std::string GetParamString(int16_t ref, int max);
void SetParamText(int16_t ref, const char* text);
int32_t GetParamTextLength(int16_t ref);    // kind 4
int32_t GetParamBinaryLength(int16_t ref);  // kind 11
int16_t GetParamFieldOfParam(int16_t ref);  // kind 240: negative = binary
// The field named by the text of parameter `ref`; 0 for empty text or no field.
int16_t GetParamFieldRef(int16_t ref);
int16_t FindFieldByName(const char* text);

// --- blocks {int32 length; data} -----------------------------------------
// Lock, unlock and free are the platform's own (plat::LockBlock ...).
// Zero-filled up to 8192 bytes; larger blocks are not filled.
plat::BlockHandle AllocBlock(size_t size);
// 0 on success (the handle replaced, growth zero-filled), 1 on failure (the
// old block stays valid).
int ResizeBlock(plat::BlockHandle* block, size_t size);
void* AllocFixed(size_t size);
void FreeFixed(void* memory);
// The int32 length at the start of a block, and its data.
int32_t BlockLength(plat::BlockHandle block);

// Reads a field as kind 8 (text) or 10 (binary) into `*block`: the host
// allocates it when null, else resizes it. False when no block came back.
bool ReadParamBlock(int16_t ref, bool binary, plat::BlockHandle* block);
// Parameter data as bytes: binary when the parameter stands for a negative
// reference or a binary field, else text turned into bytes by
// TextBlockToBytes. The caller frees `block`.
struct ParamData {
  plat::BlockHandle block = nullptr;
  int32_t length = 0;
  bool isBinary = false;
};
bool GetParamData(int16_t ref, ParamData* data);
// A block of {int32 n; n host characters} turned into bytes in place of the
// old one (Unicode build: characters above 0xFF as UTF-8-style sequences).
// False on allocation failure, the old block left to the caller.
bool TextBlockToBytes(plat::BlockHandle* block);
// Writes a block of {int32 length; bytes} as text (kind 8; the Unicode build
// widens each byte) or as binary (kind 10). The caller keeps its block.
// SetParamTextHandle returns false when the widened copy could not be made
// (the field is then set to empty text).
bool SetParamTextHandle(int16_t ref, plat::BlockHandle block);
void SetParamBinaryHandle(int16_t ref, plat::BlockHandle block);
// Writes a block of {int32 n; n host characters} as text, unconverted.
void SetParamHostTextBlock(int16_t ref, plat::BlockHandle block);

// --- lists --------------------------------------------------------------
struct ListColumns {
  int16_t listRef = 0;
  int16_t columnCount = 0;
  int16_t columnRefs[24] = {};
  int16_t columnTypes[24] = {};
};
inline constexpr int kMaxListColumns = 24;
void GetCellText(int16_t list, int32_t row, int16_t column, int max, char* buffer);
void SetCellText(int16_t list, int32_t row, int16_t column, const char* text);
int32_t GetCellInt(int16_t list, int32_t row, int16_t column);
double GetCellNumber(int16_t list, int32_t row, int16_t column);
void SetCellNumber(int16_t list, int32_t row, int16_t column, double value);
int32_t GetListRowCount(int16_t list);  // needs the shared state's "#LN" reference
void ClearList(int16_t list);
void AppendListRow(int16_t list, int32_t row);
void SetListRowCount(int16_t list, int32_t count);
// Column names, comma-separated, narrowed: at most `max` characters.
void GetListDefinition(int16_t list, int max, char* buffer);
ListColumns ResolveListColumns(int16_t listRef);

// --- field information ----------------------------------------------------
bool FieldHasType(int16_t ref, int16_t type);
// A variable record: op, reference, host name, type (host_interface.h).
struct VariableRecord {
  alignas(8) unsigned char bytes[hostapi::VariableRecordLayout{sizeof(HostChar)}.size()] = {};
  int16_t op() const;
  void setOp(int16_t op);
  int16_t reference() const;
  void setReference(int16_t ref);
  int16_t type() const;
  std::string name() const;  // narrowed
};
int16_t DescribeVariable(VariableRecord* record);

// --- named pointers -------------------------------------------------------
void* NamedPointerGet(const char* name);
void NamedPointerSet(const char* name, void* pointer);
void NamedPointerRemove(const char* name);

// --- other host services --------------------------------------------------
int32_t GetCommandNumber();
void* GetRequestRecord();
void GetFieldData(hostapi::FieldDataRequest* request);
void ListOperation(intptr_t op, int16_t list, int32_t n);
// `name` in host characters (NUL-terminated).
void CallProcedure(const HostChar* name);
void CallHandlerProcedure(const HostChar* name);

// --- text conversions and strings -----------------------------------------
// A host name: a length unit and up to 255 characters; a text of 255 or
// more characters gets length 254 (its 255th character copied, not counted).
void ToHostName(const HostChar* text, HostChar* name /* 256 units */);
// Bytes widened to host characters (NUL-terminated); empty on failure.
HostString WidenText(const char* text);
// Host characters narrowed to bytes.
std::string NarrowText(const HostChar* text);
// Library text widened to UTF-16 for the platform's calls (message boxes).
std::u16string TextToUtf16(const char* text);
// Host text to UTF-16: code points below 0x10000 one unit, up to 0x10FFFF a
// surrogate pair, larger values the unit 0x0001.
std::u16string HostTextToUtf16(const HostChar* text);
// UTF-16 from the platform to host characters: valid pairs become one code
// point, a broken pair the code point 2, a lone surrogate at the end the code
// point 1 (which ends the text). The 8-bit build keeps the low 8 bits.
HostString Utf16ToHostText(const char16_t* text, size_t length);
// The library's string resource `id` in host characters (at most max - 1),
// empty when missing.
HostString LoadLibraryString(uint32_t id, int max = 1024);

// Bounded string helpers on library text.
size_t TextLength(const char* text);  // 0 for null
// Copies at most size - 1 bytes and a NUL; returns the length copied.
size_t CopyText(char* destination, size_t size, const char* source);
size_t AppendText(char* destination, size_t size, const char* source);

}  // namespace frame
