// The host value layer: the typed operations through which every subsystem
// reaches the host (parameters, the return value, fields, variables, lists
// and their cells, procedures). Nothing else calls the host. Values arrive
// and leave as library text (bytes) or as blocks; the Unicode build converts
// at this boundary (frame/host_text.h).
//
// Threads: the host's main thread only, inside an entry call; a live check
// stops any other thread that calls in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "frame/blocks.h"
#include "frame/host_text.h"
#include "frame/return_codes.h"
#include "hostapi/host_interface.h"

namespace frame {

using hostapi::kFirstParamRef;
using hostapi::kLastParamRef;
using hostapi::kParamCountRef;
using hostapi::kReturnValueRef;
// Field reference of parameter n (1-based).
constexpr int16_t ParamRef(int n) { return static_cast<int16_t>(kFirstParamRef + n - 1); }

// --- numbers and the return value -----------------------------------------
int GetParamCount();
// Truncated toward zero; NaN gives 0, anything outside the int32 range
// -2147483648.
int32_t GetParamInt(int16_t ref);
double GetParamNumber(int16_t ref);
void SetParamInt(int16_t ref, int32_t value);  // the low 16 bits, sign-extended
void SetParamLong(int16_t ref, int32_t value);
void SetParamNumber(int16_t ref, double value);
// The command's return value: set once, at the end of the command.
void SetReturnCode(ReturnCode code);

// --- text -------------------------------------------------------------------
// Reads at most `max` characters into `buffer` (room for max + 1 bytes).
void GetParamText(int16_t ref, int max, char* buffer);
std::string GetParamString(int16_t ref, int max);
// At most `max` host characters of the parameter's text, unconverted, into
// `buffer` (room for max + 1 host characters), for names the host is handed
// back (procedures).
void GetParamHostText(int16_t ref, int max, HostChar* buffer);
// The parameter as a time of day (hour and minute; what the host gives for
// a value that is no time).
struct TimeOfDay {
  int16_t hour = 0;
  int16_t minute = 0;
};
TimeOfDay GetParamTime(int16_t ref);
// At most `max` characters of the parameter's text as the bytes a command
// works on: unchanged in the 8-bit build, by EncodeHostCharBytes in the
// Unicode build (so a key matches data read with GetParamData).
std::string GetParamTextBytes(int16_t ref, int max);
void SetParamText(int16_t ref, const char* text);
int32_t GetParamTextLength(int16_t ref);    // characters
int32_t GetParamBinaryLength(int16_t ref);  // bytes
// The field a parameter stands for; negative for a raw (binary) value.
int16_t GetParamFieldOfParam(int16_t ref);
// The field named by the text of parameter `ref`; 0 for empty text or no
// such field.
int16_t GetParamFieldRef(int16_t ref);
int16_t FindFieldByName(const char* text);

// --- values in blocks {int32 length; data} ----------------------------------
// The parameter stands for a negative reference or a binary field.
bool IsBinaryParam(int16_t ref);
// Reads the parameter into `block` as binary (kind 10) or host text (kind 8):
// the host fills or resizes the block it is handed, or allocates one when
// `block` is empty. The block's length word is then the length the host
// reported for the value (kind 11 or 4); false when no block came back or
// it holds less than that.
[[nodiscard]] bool ReadParamBlock(int16_t ref, bool binary, OwnedBlock* block);
// A parameter's value as bytes: raw for a binary parameter, else its text
// turned into bytes (in the Unicode build by EncodeHostCharBytes).
struct ParamData {
  OwnedBlock block;
  size_t length = 0;  // the data bytes, clamped to the block
  bool isBinary = false;
};
// kDone, kNoMemory (the conversion could not get memory) or kBadParameter
// (the host gave no value). The host allocates the block.
[[nodiscard]] ReturnCode GetParamData(int16_t ref, ParamData* data);
// The same with a kind chosen by the caller and a four-byte block of our own
// handed to the host to grow (kNoMemory when even that cannot be had).
enum class ValueKind { ByField, Text, Binary };
[[nodiscard]] ReturnCode ReadParamBytes(int16_t ref, ValueKind kind, ParamData* data);
// Writes bytes as text: the Unicode build widens each byte to a character
// for a text field (a binary field takes the bytes as they are). On
// kNoMemory the field keeps its former value. The caller keeps its block.
[[nodiscard]] ReturnCode SetParamTextHandle(int16_t ref, const OwnedBlock& block);
void SetParamBinaryHandle(int16_t ref, const OwnedBlock& block);
// Writes a block of {int32 n; n host characters} as text, unconverted.
void SetParamHostTextBlock(int16_t ref, const OwnedBlock& block);

// --- fields and variables ----------------------------------------------------
bool FieldHasType(int16_t ref, int16_t type);
// What the host says of a variable: its reference (which may be another
// than the one asked for), its type code and its name (narrowed).
struct VariableInfo {
  int16_t reference = 0;
  int16_t type = 0;
  std::string name;
};
std::optional<VariableInfo> DescribeVariable(int16_t ref);
// Copies `length` bytes of a field's raw value from `offset` into `buffer`.
void GetFieldData(int16_t ref, int32_t offset, int32_t length, void* buffer);

// --- lists --------------------------------------------------------------
inline constexpr int kMaxListColumns = 24;
// The resolved columns of a host list, in the order of its definition.
struct ListColumns {
  int16_t listRef = 0;
  int16_t columnCount = 0;
  int16_t columnRefs[kMaxListColumns] = {};
  int16_t columnTypes[kMaxListColumns] = {};
};
void GetCellText(int16_t list, int32_t row, int16_t column, int max, char* buffer);
void SetCellText(int16_t list, int32_t row, int16_t column, const char* text);
// The cell's text length in characters (kind 4).
int32_t GetCellTextLength(int16_t list, int32_t row, int16_t column);
// GetCellText for text that has to be 7-bit ASCII: false, with `buffer`
// empty, when a character of the text read is outside it. The Unicode build
// looks at the host's characters before they are narrowed, so a character
// beyond a byte never passes as its low 8 bits.
[[nodiscard]] bool GetCellAsciiText(int16_t list, int32_t row, int16_t column, int max, char* buffer);
// Reads the cell as binary (kind 10) into `block`: the host fills or
// resizes it, or allocates one when `block` is empty. False when no value
// came back.
[[nodiscard]] bool ReadCellBinary(int16_t list, int32_t row, int16_t column, OwnedBlock* block);
// Sets the cell from a block {int32 length; bytes} as binary (kind 10); the
// caller keeps its block.
void SetCellBinaryHandle(int16_t list, int32_t row, int16_t column, const OwnedBlock& block);
int32_t GetListRowCount(int16_t list);  // row 0 of the host variable "#LN"
void ClearList(int16_t list);
void AppendListRow(int16_t list, int32_t row);
void SetListRowCount(int16_t list, int32_t count);
// Column names, comma-separated, narrowed: at most `max` characters.
void GetListDefinition(int16_t list, int max, char* buffer);
// At most the first 24 names of the definition are read; names without a
// field are skipped.
ListColumns ResolveListColumns(int16_t listRef);

// --- procedures -------------------------------------------------------------
// `name` in host characters (NUL-terminated).
void CallProcedure(const HostChar* name);
void CallHandlerProcedure(const HostChar* name);

}  // namespace frame
