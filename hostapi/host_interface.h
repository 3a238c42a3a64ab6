// The extension API: the host callback protocol's codes, value kinds and
// records through which the libraries reach every host service, and the two
// entry points the host calls. It stands apart from both sides: our host and
// the libraries each compile it, and it is the whole contract between them.
//
// Every argument of the callback and of the entry points is a machine word
// (intptr_t: 32 bits on 32-bit Windows, 64 on our 64-bit platforms), so
// window handles, pointers and the callback itself fit; 16-bit arguments
// are sign-extended. Both sides call in the convention PLATFORM_CALL names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace hostapi {

// The callback: the code, then its arguments, each one machine word.
using HostCallback = int32_t(PLATFORM_CALL*)(intptr_t code, ...);

// Callback codes, each with its arguments and, after "rely on:", all that a
// caller may rely on. Every other result, status or byte is the host's own
// choice and may differ from call to call: no result of GetValue, SetValue
// or any other code below but FindField and DescribeVariable means anything.
enum Code : intptr_t {
  kFindField = 28,             // (hostText* name); rely on: the result is the reference, 0 = none
  kGetNumber = 29,             // (ref, double*); rely on: the number stored
  kSetValue = 30,              // (ref, kind, data*); rely on: the value set
  kSetNumber = 31,             // (ref, double*); rely on: the value set
  kCallProcedure = 35,         // (hostName* name); rely on: the procedure runs
  kGetValue = 38,              // (ref, kind, int32 max, buffer*); rely on: the buffer filled as the
                               // kind says; a block read is judged by the block and its length word
  kGetCellValue = 39,          // (list, column, kind, buffer*, CellRange*); rely on: the buffer filled
  kGetCellNumber = 40,         // (list, int32 row, column, double*); rely on: row 0 of column "#LN"
                               // gives the list's row count
  kSetCellValue = 41,          // (list, int32 row, column, kind, data*); rely on: the value set
  kListOperation = 43,         // (op, list, int32 n); rely on: 0 empties, 1 adds row n, 6 makes n rows
  kCallHandlerProcedure = 44,  // (hostName* name, int16 0); rely on: the procedure runs
  kDescribeField = 45,         // (field record*); rely on: status 1, and then the type (15 = binary)
  kNamedPointer = 47,          // (field record*); rely on: op 1 get, 3 set, 4 remove; status 1 = found,
                               // and only then the pointer
  kGetCommandNumber = 48,      // (int32*); rely on: the number of the command called
  kGetRequestRecord = 49,      // (void**); rely on: the request record of a help or flag request
  kGetListDefinition = 52,     // (list, int16 1024, hostText* buffer); rely on: the column names,
                               // comma-separated
  kDescribeVariable = 63,      // (variable record*); rely on: the result 0 = ok, and then the real
                               // reference, the name and the type (28 = binary)
  kGetFieldData = 74,          // (FieldDataRequest*); rely on: the raw value copied (nothing past it)
};

// Value kinds of GetValue / SetValue / GetCellValue / SetCellValue.
enum Kind : intptr_t {
  kNumber = 0,         // double
  kText = 2,           // NUL-terminated host text; reads give at most max characters + NUL
  kTextLength = 4,     // int32 characters (read only)
  kTime = 6,           // int16 hour, int16 minute, int16 not to be read (read only)
  kTextBlock = 8,      // BlockHandle* of {int32 length; host characters}; reads resize or allocate;
                       // no NUL is promised behind the characters
  kBinaryBlock = 10,   // BlockHandle* of {int32 length; bytes}; reads resize or allocate
  kBinaryLength = 11,  // int32 bytes (read only)
  kFieldOfParam = 240  // int16: the reference a parameter stands for, negative = binary (read only)
};

// List operations (code 43).
enum ListOp : intptr_t { kListClear = 0, kListAddRow = 1, kListSetRowCount = 6 };

// Fixed field references.
inline constexpr int16_t kReturnValueRef = 200;
inline constexpr int16_t kParamCountRef = 210;
inline constexpr int16_t kFirstParamRef = 211;  // parameter n is 211 + n - 1
inline constexpr int16_t kLastParamRef = 241;

// Name units: a host name is one length unit and up to 255 characters.
inline constexpr int kNameUnits = 256;

// The field record (codes 45 and 47). Offsets in bytes; `unit` is the size of
// a host character (1 or 4). The name is a host name at offset 0.
struct FieldRecordLayout {
  size_t unit;
  constexpr size_t reference() const { return kNameUnits * unit; }  // int16
  constexpr size_t type() const { return reference() + 2; }         // int16
  constexpr size_t op() const { return reference() + 6; }           // int16
  constexpr size_t pointer() const { return reference() + 16; }     // void*
  constexpr size_t status() const { return reference() + 76; }      // int16
  constexpr size_t size() const { return reference() + 78; }        // 334 / 1102
};
static_assert(FieldRecordLayout{1}.size() == 334 && FieldRecordLayout{4}.size() == 1102);

// Field record ops of DescribeField / NamedPointer.
enum FieldOp : int16_t { kFieldGet = 1, kFieldDescribe = 2, kFieldSet = 3, kFieldRemove = 4 };

// The variable record (code 63): int16 op, int16 reference, a host name,
// int16 type; 268 bytes (1036 in the Unicode build).
struct VariableRecordLayout {
  size_t unit;
  static constexpr size_t op() { return 0; }
  static constexpr size_t reference() { return 2; }
  static constexpr size_t name() { return 4; }
  constexpr size_t type() const { return 4 + kNameUnits * unit; }
  constexpr size_t size() const { return type() + 8; }  // 268 / 1036
};
static_assert(VariableRecordLayout{1}.size() == 268 && VariableRecordLayout{4}.size() == 1036);

// The help request record (code 49): an int16 selector at 6 (5 parameter
// line, 6 return line), a byte at 8 that the library clears, the answer text
// at 10 (8-bit: length byte at 10, characters from 11; Unicode: int32 length
// at 10, 32-bit characters from 14), and the int16 flag at 14 that message 4
// sets.
struct RequestRecordLayout {
  static constexpr size_t selector = 6;
  static constexpr size_t cleared = 8;
  static constexpr size_t answerLength = 10;
  static constexpr size_t answerText8 = 11;
  static constexpr size_t answerText32 = 14;
  static constexpr size_t flag = 14;
  static constexpr size_t size = 14 + 4 * 1030;
};
enum HelpSelector : int16_t { kHelpParameters = 5, kHelpReturn = 6 };

// {int32 row, int32 max} of GetCellValue.
struct CellRange {
  int32_t row;
  int32_t max;
};

// The record of GetFieldData (code 74): copies `length` bytes of the raw
// value of `reference`, from `offset`, into `buffer`.
struct FieldDataRequest {
  int16_t reference;
  int16_t op;  // 2
  int32_t offset;
  int32_t length;
  void* buffer;
};

// Field type codes that DescribeField (code 45) answers.
enum FieldType : int16_t {
  kFieldTypeCharacter = 1,
  kFieldTypeNumber = 4,
  kFieldTypePicture = 14,  // raw
  kFieldTypeBinary = 15,   // raw
  kFieldTypeList = 16,     // raw
};
// Variable type codes that DescribeVariable (code 63) answers.
enum VariableType : int16_t {
  kVariableTypeCharacter = 21,
  kVariableTypeNumber = 24,
  kVariableTypeBinary = 28,
  kVariableTypeList = 30,
};

// Library kinds in the 16-byte "Q7INF" resource.
inline constexpr const char* kKindResource = "Q7INF";
inline constexpr size_t kKindResourceSize = 16;

// Entry of a command library: six machine words, no result.
// (message, reserved1, window, reserved2, reserved3, callback)
using CommandEntry = void(PLATFORM_CALL*)(intptr_t message, intptr_t reserved1, intptr_t window, intptr_t reserved2,
                                          intptr_t reserved3, HostCallback callback);
inline constexpr const char* kCommandEntryName = "AboutSockwell";

// Entry of an event handler: eight machine words, returns 0.
// (windowMessage*, int32* result, message, int32* status, window, reserved1,
// reserved2, callback)
using HandlerEntry = int32_t(PLATFORM_CALL*)(intptr_t windowMessage, intptr_t result, intptr_t message, intptr_t status,
                                             intptr_t window, intptr_t reserved1, intptr_t reserved2,
                                             HostCallback callback);
inline constexpr const char* kHandlerEntryName = "Sockherald";

// Entry messages.
enum EntryMessage : intptr_t {
  kMessageLoad = 0,    // command library: load; event handler: attach
  kMessageCall = 1,    // command library: command call; event handler: window message
  kMessageUnload = 2,  // command library: unload; event handler: detach
  kMessageHelp = 3,    // command library only
  kMessageFlag = 4,    // command library only
};

// Entry exports, in the convention of the entry types above.
#define HOST_ENTRY extern "C" PLATFORM_EXPORT PLATFORM_CALL

}  // namespace hostapi
