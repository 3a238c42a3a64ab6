// The host value layer over the callback codes.
#include "frame/host_values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "frame/host_call.h"
#include "frame/shared_state.h"
#include "platform/modules.h"
#include "platform/resources.h"

namespace frame {

using detail::CallHost;
using namespace hostapi;

namespace {

// Only the host's main thread calls into the layer, inside an entry call.
hostapi::HostCallback currentCallback = nullptr;

constexpr size_t kUnit = sizeof(HostChar);
constexpr FieldRecordLayout kFieldRecord{kUnit};
constexpr VariableRecordLayout kVariableRecord{kUnit};

template <typename T>
T ReadAt(const unsigned char* base, size_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(unsigned char* base, size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof(T));
}

// A zeroed field record; freed with the object.
struct FieldRecord {
  alignas(8) unsigned char bytes[kFieldRecord.size()] = {};
  HostChar* name() { return reinterpret_cast<HostChar*>(bytes); }
};

// Reads `length` characters of kind 2 text narrowed into buffer (Unicode
// build) through `read`, which fills a host-character array of length + 1.
template <typename Read>
void ReadNarrowed(int32_t length, int max, char* buffer, Read read) {
  buffer[0] = 0;
  if (length > max) length = max;
  if (length < 0) length = 0;
  std::unique_ptr<HostChar[]> wide(new (std::nothrow) HostChar[static_cast<size_t>(length) + 1]);
  if (!wide) return;
  wide[0] = 0;
  wide[length] = 0;
  read(wide.get(), length);
  int i = 0;
  for (; i < length && wide[i]; ++i) buffer[i] = static_cast<char>(static_cast<uint32_t>(wide[i]) & 0xFF);
  buffer[i] = 0;
}

}  // namespace

void SetHostCallback(hostapi::HostCallback callback) { currentCallback = callback; }
hostapi::HostCallback CurrentHostCallback() { return currentCallback; }

// --- numbers -----------------------------------------------------------------

int32_t NumberToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0 || value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(value));
}

double GetParamNumber(int16_t ref) {
  double value = 0;
  CallHost(kGetNumber, ref, &value);
  return value;
}

int32_t GetParamInt(int16_t ref) { return NumberToInt32(GetParamNumber(ref)); }
int GetParamCount() { return GetParamInt(kParamCountRef); }

void SetParamLong(int16_t ref, int32_t value) {
  double number = value;
  CallHost(kSetNumber, ref, &number);
}

void SetParamInt(int16_t ref, int32_t value) { SetParamLong(ref, static_cast<int16_t>(value & 0xFFFF)); }
void SetReturnCode(int32_t code) { SetParamInt(kReturnValueRef, code); }

void SetParamNumber(int16_t ref, double value) { CallHost(kSetValue, ref, kNumber, &value); }

// --- text ----------------------------------------------------------------------

int32_t GetParamTextLength(int16_t ref) {
  int32_t length = 0;
  CallHost(kGetValue, ref, kTextLength, 0, &length);
  return length;
}

int32_t GetParamBinaryLength(int16_t ref) {
  int32_t length = 0;
  CallHost(kGetValue, ref, kBinaryLength, 0, &length);
  return length;
}

int16_t GetParamFieldOfParam(int16_t ref) {
  int16_t field = 0;
  CallHost(kGetValue, ref, kFieldOfParam, 2, &field);
  return field;
}

void GetParamText(int16_t ref, int max, char* buffer) {
  if (max < 0) max = 0;
  if constexpr (kUnicodeBuild) {
    ReadNarrowed(GetParamTextLength(ref), max, buffer, [&](HostChar* wide, int32_t length) {
      CallHost(kGetValue, ref, kText, length, wide);
    });
  } else {
    buffer[0] = 0;
    CallHost(kGetValue, ref, kText, max, buffer);
    buffer[max] = 0;
  }
}

std::string GetParamString(int16_t ref, int max) {
  std::string text(static_cast<size_t>(max < 0 ? 0 : max) + 1, '\0');
  GetParamText(ref, max, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

void SetParamText(int16_t ref, const char* text) {
  if constexpr (kUnicodeBuild) {
    HostString wide;
    try {
      wide = WidenText(text);
    } catch (const std::bad_alloc&) {
      wide.clear();
    }
    CallHost(kSetValue, ref, kText, wide.c_str());
  } else {
    CallHost(kSetValue, ref, kText, text ? text : "");
  }
}

int16_t FindFieldByName(const char* text) {
  HostString name = WidenText(text);
  return static_cast<int16_t>(CallHost(kFindField, name.c_str()));
}

int16_t GetParamFieldRef(int16_t ref) {
  char name[255];
  GetParamText(ref, 254, name);
  if (!name[0]) return 0;
  return FindFieldByName(name);
}

// --- blocks --------------------------------------------------------------------

plat::BlockHandle AllocBlock(size_t size) { return plat::AllocBlock(size); }

int ResizeBlock(plat::BlockHandle* block, size_t size) {
  plat::BlockHandle resized = plat::ReAllocBlock(*block, size);
  if (!resized) return 1;
  *block = resized;
  return 0;
}

void* AllocFixed(size_t size) { return plat::AllocFixed(size); }
void FreeFixed(void* memory) {
  if (memory) plat::FreeFixed(memory);
}

int32_t BlockLength(plat::BlockHandle block) {
  if (!block || plat::BlockSize(block) < sizeof(int32_t)) return 0;
  int32_t length;
  std::memcpy(&length, plat::LockBlock(block), sizeof length);
  plat::UnlockBlock(block);
  return length;
}

bool ReadParamBlock(int16_t ref, bool binary, plat::BlockHandle* block) {
  CallHost(kGetValue, ref, binary ? kBinaryBlock : kTextBlock, 0, block);
  return *block != nullptr;
}

bool TextBlockToBytes(plat::BlockHandle* block) {
  if constexpr (!kUnicodeBuild) {
    return true;  // one byte a character already
  } else {
    int32_t count = BlockLength(*block);
    if (count <= 0) return true;
    // Six bytes at most a character.
    plat::BlockHandle bytes = AllocBlock(static_cast<size_t>(count) * 6 + 4);
    if (!bytes) return false;
    const auto* in = static_cast<const unsigned char*>(plat::LockBlock(*block)) + 4;
    auto* out = static_cast<unsigned char*>(plat::LockBlock(bytes));
    unsigned char* p = out + 4;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, in + static_cast<size_t>(i) * 4, 4);
      int extra;
      unsigned char lead;
      if (v < 0x100) {
        *p++ = static_cast<unsigned char>(v);
        continue;
      } else if (v < 0x800) {
        extra = 1, lead = 0xC0;
      } else if (v < 0x10000) {
        extra = 2, lead = 0xE0;
      } else if (v < 0x200000) {
        extra = 3, lead = 0xF0;
      } else if (v < 0x4000000) {
        extra = 4, lead = 0xF8;
      } else {
        extra = 5, lead = 0xFC;
      }
      *p++ = static_cast<unsigned char>(lead | (v >> (6 * extra)));
      for (int k = extra - 1; k >= 0; --k) *p++ = static_cast<unsigned char>(0x80 | ((v >> (6 * k)) & 0x3F));
    }
    int32_t length = static_cast<int32_t>(p - (out + 4));
    std::memcpy(out, &length, 4);
    plat::UnlockBlock(bytes);
    plat::UnlockBlock(*block);
    ResizeBlock(&bytes, static_cast<size_t>(length) + 4);  // a failed trim keeps the larger block
    plat::FreeBlock(*block);
    *block = bytes;
    return true;
  }
}

bool GetParamData(int16_t ref, ParamData* data) {
  *data = ParamData{};
  int16_t field = GetParamFieldOfParam(ref);
  bool binary = field < 0 || FieldHasType(field, kFieldTypeBinary);
  plat::BlockHandle block = nullptr;
  if (!ReadParamBlock(ref, binary, &block)) return false;
  if (!binary && !TextBlockToBytes(&block)) {
    plat::FreeBlock(block);
    return false;
  }
  data->block = block;
  data->length = BlockLength(block);
  data->isBinary = binary;
  return true;
}

bool SetParamTextHandle(int16_t ref, plat::BlockHandle block) {
  if constexpr (!kUnicodeBuild) {
    CallHost(kSetValue, ref, kTextBlock, &block);
    return true;
  } else {
    int32_t count = BlockLength(block);
    if (count < 0) count = 0;
    plat::BlockHandle wide = AllocBlock((static_cast<size_t>(count) + 1) * 4 + 4);
    if (!wide) {
      SetParamText(ref, "");
      return false;
    }
    const auto* in = static_cast<const unsigned char*>(plat::LockBlock(block)) + 4;
    auto* out = static_cast<unsigned char*>(plat::LockBlock(wide));
    std::memcpy(out, &count, 4);
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v = in[i];
      std::memcpy(out + 4 + static_cast<size_t>(i) * 4, &v, 4);
    }
    plat::UnlockBlock(wide);
    plat::UnlockBlock(block);
    CallHost(kSetValue, ref, kTextBlock, &wide);
    plat::FreeBlock(wide);
    return true;
  }
}

void SetParamBinaryHandle(int16_t ref, plat::BlockHandle block) { CallHost(kSetValue, ref, kBinaryBlock, &block); }

void SetParamHostTextBlock(int16_t ref, plat::BlockHandle block) { CallHost(kSetValue, ref, kTextBlock, &block); }

// --- lists ---------------------------------------------------------------------

void GetCellText(int16_t list, int32_t row, int16_t column, int max, char* buffer) {
  if (max < 0) max = 0;
  if constexpr (kUnicodeBuild) {
    int32_t length = 0;
    CellRange lengthRange{row, 0};
    CallHost(kGetCellValue, list, column, kTextLength, &length, &lengthRange);
    ReadNarrowed(length, max, buffer, [&](HostChar* wide, int32_t n) {
      CellRange range{row, n};
      CallHost(kGetCellValue, list, column, kText, wide, &range);
    });
  } else {
    buffer[0] = 0;
    CellRange range{row, max};
    CallHost(kGetCellValue, list, column, kText, buffer, &range);
    buffer[max] = 0;
  }
}

void SetCellText(int16_t list, int32_t row, int16_t column, const char* text) {
  if constexpr (kUnicodeBuild) {
    HostString wide = WidenText(text);
    CallHost(kSetCellValue, list, row, column, kText, wide.c_str());
  } else {
    CallHost(kSetCellValue, list, row, column, kText, text ? text : "");
  }
}

double GetCellNumber(int16_t list, int32_t row, int16_t column) {
  double value = 0;
  CallHost(kGetCellNumber, list, row, column, &value);
  return value;
}

void SetCellNumber(int16_t list, int32_t row, int16_t column, double value) {
  CallHost(kSetCellValue, list, row, column, kNumber, &value);
}

int32_t GetCellInt(int16_t list, int32_t row, int16_t column) { return NumberToInt32(GetCellNumber(list, row, column)); }

int32_t GetListRowCount(int16_t list) {
  SharedState* state = sharedState.load();
  int16_t lineCount = state ? state->lineCountRef : 0;
  if (!lineCount) lineCount = FindFieldByName("#LN");
  return GetCellInt(list, 0, lineCount);
}

void ListOperation(intptr_t op, int16_t list, int32_t n) { CallHost(kListOperation, op, list, n); }
void ClearList(int16_t list) { ListOperation(kListClear, list, 0); }
void AppendListRow(int16_t list, int32_t row) { ListOperation(kListAddRow, list, row); }
void SetListRowCount(int16_t list, int32_t count) { ListOperation(kListSetRowCount, list, count); }

void GetListDefinition(int16_t list, int max, char* buffer) {
  if (max < 0) max = 0;
  std::unique_ptr<HostChar[]> wide(new (std::nothrow) HostChar[static_cast<size_t>(max) + 1]());
  buffer[0] = 0;
  if (!wide) return;
  CallHost(kGetListDefinition, list, static_cast<int16_t>(max), wide.get());
  wide[max] = 0;
  int i = 0;
  for (; i < max && wide[i]; ++i) buffer[i] = static_cast<char>(static_cast<uint32_t>(wide[i]) & 0xFF);
  buffer[i] = 0;
}

ListColumns ResolveListColumns(int16_t listRef) {
  ListColumns columns;
  if (listRef == 0) return columns;
  columns.listRef = listRef;
  char definition[1025];
  GetListDefinition(listRef, 1024, definition);
  const char* name = definition;
  while (*name && columns.columnCount < kMaxListColumns) {
    const char* end = std::strchr(name, ',');
    size_t length = end ? static_cast<size_t>(end - name) : std::strlen(name);
    std::string columnName(name, length);
    int16_t ref = columnName.empty() ? 0 : FindFieldByName(columnName.c_str());
    if (ref) {
      VariableRecord record;
      record.setReference(ref);
      int16_t type = DescribeVariable(&record) == 0 ? record.type() : 0;
      columns.columnRefs[columns.columnCount] = ref;
      columns.columnTypes[columns.columnCount] = type;
      ++columns.columnCount;
    }
    if (!end) break;
    name = end + 1;
  }
  VariableRecord self;
  self.setReference(listRef);
  if (DescribeVariable(&self) == 0) {
    if (self.reference() != listRef) {
      columns.listRef = self.reference();
    } else if (listRef >= kFirstParamRef && listRef <= kLastParamRef) {
      int16_t named = FindFieldByName(self.name().c_str());
      columns.listRef = named;
    }
  }
  return columns;
}

// --- field information -----------------------------------------------------------

bool FieldHasType(int16_t ref, int16_t type) {
  FieldRecord record;
  WriteAt<int16_t>(record.bytes, kFieldRecord.reference(), ref);
  WriteAt<int16_t>(record.bytes, kFieldRecord.type(), 0);
  WriteAt<int16_t>(record.bytes, kFieldRecord.op(), kFieldDescribe);
  CallHost(kDescribeField, record.bytes);
  return ReadAt<int16_t>(record.bytes, kFieldRecord.status()) == 1 &&
         ReadAt<int16_t>(record.bytes, kFieldRecord.type()) == type;
}

int16_t VariableRecord::op() const { return ReadAt<int16_t>(bytes, kVariableRecord.op()); }
void VariableRecord::setOp(int16_t value) { WriteAt<int16_t>(bytes, kVariableRecord.op(), value); }
int16_t VariableRecord::reference() const { return ReadAt<int16_t>(bytes, kVariableRecord.reference()); }
void VariableRecord::setReference(int16_t ref) { WriteAt<int16_t>(bytes, kVariableRecord.reference(), ref); }
int16_t VariableRecord::type() const { return ReadAt<int16_t>(bytes, kVariableRecord.type()); }

std::string VariableRecord::name() const {
  // A host name: the length unit, then the characters.
  const auto* units = reinterpret_cast<const HostChar*>(bytes + kVariableRecord.name());
  uint32_t length = static_cast<uint32_t>(units[0]) & (kUnicodeBuild ? 0xFFFFFFFFu : 0xFFu);
  if (length > 255) length = 255;
  std::string text;
  for (uint32_t i = 1; i <= length; ++i) text.push_back(static_cast<char>(static_cast<uint32_t>(units[i]) & 0xFF));
  return text;
}

int16_t DescribeVariable(VariableRecord* record) {
  if (record->op() != -1) record->setOp(1);
  return static_cast<int16_t>(CallHost(kDescribeVariable, record->bytes));
}

// --- named pointers --------------------------------------------------------------

namespace {
int16_t NamedPointerCall(const char* name, int16_t op, void** pointer) {
  FieldRecord record;
  HostString wide = WidenText(name);
  ToHostName(wide.c_str(), record.name());
  WriteAt<int16_t>(record.bytes, kFieldRecord.op(), op);
  WriteAt<void*>(record.bytes, kFieldRecord.pointer(), *pointer);
  CallHost(kNamedPointer, record.bytes);
  *pointer = ReadAt<void*>(record.bytes, kFieldRecord.pointer());
  return ReadAt<int16_t>(record.bytes, kFieldRecord.status());
}
}  // namespace

void* NamedPointerGet(const char* name) {
  void* pointer = nullptr;
  return NamedPointerCall(name, kFieldGet, &pointer) == 1 ? pointer : nullptr;
}

void NamedPointerSet(const char* name, void* pointer) { NamedPointerCall(name, kFieldSet, &pointer); }

void NamedPointerRemove(const char* name) {
  void* pointer = nullptr;
  NamedPointerCall(name, kFieldRemove, &pointer);
}

// --- other services --------------------------------------------------------------

int32_t GetCommandNumber() {
  int32_t number = 0;
  CallHost(kGetCommandNumber, &number);
  return number;
}

void* GetRequestRecord() {
  void* record = nullptr;
  CallHost(kGetRequestRecord, &record);
  return record;
}

void GetFieldData(hostapi::FieldDataRequest* request) { CallHost(kGetFieldData, request); }

void CallProcedure(const HostChar* name) {
  HostChar hostName[hostapi::kNameUnits];
  ToHostName(name, hostName);
  CallHost(kCallProcedure, hostName);
}

void CallHandlerProcedure(const HostChar* name) {
  HostChar hostName[hostapi::kNameUnits];
  ToHostName(name, hostName);
  CallHost(kCallHandlerProcedure, hostName, 0);
}

HostString LoadLibraryString(uint32_t id, int max) {
  static plat::ModuleHandle module = plat::ModuleOfAddress(reinterpret_cast<const void*>(&LoadLibraryString));
  if (max <= 0) return {};
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[static_cast<size_t>(max)]);
  if (!buffer) return {};
  int32_t units = plat::LoadStringResource(module, id, buffer.get(), max);
  if (units <= 0) return {};
  return Utf16ToHostText(buffer.get(), static_cast<size_t>(units));
}

}  // namespace frame
