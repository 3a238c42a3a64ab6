// The host value layer over the callback codes.
#include "frame/host_values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include "frame/host_protocol.h"
#include "frame/shared_state.h"

namespace frame {

using detail::CallHost;
using namespace hostapi;

namespace {

// Written by every entry call, on the host's main thread; read by the
// layer's calls on that thread.
hostapi::HostCallback currentCallback = nullptr;
// The thread of the library's first entry call: the host's main thread.
std::thread::id hostThread;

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

// A zeroed field record.
struct FieldRecord {
  alignas(8) unsigned char bytes[kFieldRecord.size()] = {};
  HostChar* name() { return reinterpret_cast<HostChar*>(bytes); }
};

// A zeroed variable record: op, reference, host name, type.
struct VariableRecord {
  alignas(8) unsigned char bytes[kVariableRecord.size()] = {};
};

// Reads `length` characters of text (Unicode build) through `read`, which
// fills a host-character array of length + 1, and narrows them into
// `buffer`. A temporary array that cannot be had gives empty text.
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
  buffer[NarrowHostChars(wide.get(), static_cast<size_t>(length), buffer)] = 0;
}

// Library text widened to host characters for one call to the host: in
// place for the short texts most calls pass, on the heap beyond them
// (empty text when that cannot be had). Null widens to empty text.
class WideText {
 public:
  explicit WideText(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length < kInPlace) {
      WidenBytes(reinterpret_cast<const uint8_t*>(text ? text : ""), length, inPlace_);
      inPlace_[length] = 0;
      chars_ = inPlace_;
      return;
    }
    try {
      heap_ = WidenText(text);
    } catch (const std::bad_alloc&) {
      heap_.clear();
    }
    chars_ = heap_.c_str();
  }
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  const HostChar* c_str() const { return chars_; }

 private:
  static constexpr size_t kInPlace = 256;
  HostChar inPlace_[kInPlace];
  HostString heap_;
  const HostChar* chars_ = nullptr;
};

int32_t NumberToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0 || value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  // The conversion truncates toward zero, and whatever lies strictly
  // between the bounds above fits.
  return static_cast<int32_t>(value);
}

// The Unicode build's text block {int32 n; n characters} turned into bytes
// (EncodeHostCharBytes). Text of Latin-1 characters narrows in place, in the
// block it came in; other text gets one block of its exact size. kNoMemory
// when that block cannot be had or the bytes would not fit a block.
int32_t GetCellInt(int16_t list, int32_t row, int16_t column) {
  double value = 0;
  CallHost(kGetCellNumber, list, row, column, &value);
  return NumberToInt32(value);
}

ReturnCode TextBlockToBytes(OwnedBlock* block) {
  if constexpr (!kUnicodeBuild) {
    return kDone;  // one byte a character already
  } else {
    const size_t count = block->count(kUnit);
    if (count == 0) return kDone;
    uint64_t bytes = 0;
    {
      BlockLock lock(*block);
      const char32_t* in = lock.units<char32_t>();
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = in[i];
        bytes += v < 0x100 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
      }
      if (!FitsBlock(bytes)) return kNoMemory;
      if (bytes == count) {
        // Byte i never lies beyond character i, so the loop reads ahead of
        // what it writes.
        uint8_t* out = lock.data();
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(in[i]);
      }
    }
    if (bytes == count) {
      block->setLength(static_cast<int32_t>(bytes));
      return kDone;
    }
    OwnedBlock encoded;
    if (!encoded.AllocateUnfilled(kLengthWord + bytes)) return kNoMemory;
    {
      BlockLock in(*block);
      BlockLock out(encoded);
      const char32_t* chars = in.units<char32_t>();
      uint8_t* p = out.data();
      for (size_t i = 0; i < count; ++i) p += EncodeHostCharBytes(chars[i], p);
    }
    encoded.setLength(static_cast<int32_t>(bytes));
    *block = std::move(encoded);
    return kDone;
  }
}

// The one reading of a parameter as bytes, for GetParamData and
// ReadParamBytes.
ReturnCode ReadValueBytes(int16_t ref, ValueKind kind, bool ownFirstBlock, ParamData* data) {
  *data = ParamData{};
  const bool binary = kind == ValueKind::ByField ? IsBinaryParam(ref) : kind == ValueKind::Binary;
  if (ownFirstBlock && !data->block.Allocate(kLengthWord)) return kNoMemory;
  if (!ReadParamBlock(ref, binary, &data->block)) {
    data->block.Free();
    return kBadParameter;
  }
  if (!binary) {
    if (ReturnCode code = TextBlockToBytes(&data->block)) {
      data->block.Free();
      return code;
    }
  }
  data->length = data->block.count();
  data->isBinary = binary;
  return kDone;
}

}  // namespace

void SetHostCallback(hostapi::HostCallback callback) {
  if (hostThread == std::thread::id()) hostThread = std::this_thread::get_id();
  currentCallback = callback;
}
hostapi::HostCallback CurrentHostCallback() { return currentCallback; }
bool OnHostThread() { return hostThread == std::this_thread::get_id(); }

// --- numbers -----------------------------------------------------------------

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
void SetReturnCode(ReturnCode code) { SetParamInt(kReturnValueRef, code); }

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
    ReadNarrowed(GetParamTextLength(ref), max, buffer,
                 [&](HostChar* wide, int32_t length) { CallHost(kGetValue, ref, kText, length, wide); });
  } else {
    buffer[0] = 0;
    CallHost(kGetValue, ref, kText, max, buffer);
    buffer[max] = 0;
  }
}

void GetParamHostText(int16_t ref, int max, HostChar* buffer) {
  if (max < 0) max = 0;
  buffer[0] = 0;
  CallHost(kGetValue, ref, kText, max, buffer);
  buffer[max] = 0;
}

TimeOfDay GetParamTime(int16_t ref) {
  int16_t parts[3] = {0, 0, 0};  // hour, minute, one the host fills and nobody reads
  CallHost(kGetValue, ref, kTime, 6, parts);
  return TimeOfDay{parts[0], parts[1]};
}

std::string GetParamString(int16_t ref, int max) {
  std::string text(static_cast<size_t>(max < 0 ? 0 : max) + 1, '\0');
  GetParamText(ref, max, text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string GetParamTextBytes(int16_t ref, int max) {
  if constexpr (!kUnicodeBuild) {
    return GetParamString(ref, max);
  } else {
    if (max < 0) max = 0;
    int32_t length = GetParamTextLength(ref);
    if (length > max) length = max;
    if (length < 0) length = 0;
    // Room for the host's NUL behind the characters.
    HostString wide(static_cast<size_t>(length) + 1, HostChar(0));
    if (length > 0) CallHost(kGetValue, ref, kText, length, wide.data());
    std::string bytes;
    uint8_t encoded[kMaxBytesPerChar];
    for (HostChar c : wide) {
      if (!c) break;
      bytes.append(reinterpret_cast<const char*>(encoded), EncodeHostCharBytes(CodeOf(c), encoded));
    }
    return bytes;
  }
}

void SetParamText(int16_t ref, const char* text) {
  if constexpr (kUnicodeBuild) {
    const WideText wide(text);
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

bool IsBinaryParam(int16_t ref) {
  const int16_t field = GetParamFieldOfParam(ref);
  return field < 0 || FieldHasType(field, kFieldTypeBinary);
}

bool ReadParamBlock(int16_t ref, bool binary, OwnedBlock* block) {
  // GetValue promises a filled buffer and no result: what the read gave is
  // judged by the block alone. The length the host reported first (kind 11
  // for bytes, kind 4 for characters) is what a filled block holds; a block
  // that is missing, or whose length word or size falls short of it, is a
  // read the host could not do (or grow into), even when the block is the
  // one we handed it. What the block holds beyond that length is not ours
  // to read.
  const int32_t reported = binary ? GetParamBinaryLength(ref) : GetParamTextLength(ref);
  if (reported < 0) return false;
  CallHost(kGetValue, ref, binary ? kBinaryBlock : kTextBlock, 0, block->slot());
  if (!*block) return false;
  if (block->count(binary ? 1 : kUnit) < static_cast<size_t>(reported)) return false;
  block->setLength(reported);
  return true;
}

ReturnCode GetParamData(int16_t ref, ParamData* data) { return ReadValueBytes(ref, ValueKind::ByField, false, data); }

ReturnCode ReadParamBytes(int16_t ref, ValueKind kind, ParamData* data) {
  return ReadValueBytes(ref, kind, true, data);
}

ReturnCode SetParamTextHandle(int16_t ref, const OwnedBlock& block) {
  if constexpr (!kUnicodeBuild) {
    plat::BlockHandle handle = block.get();
    CallHost(kSetValue, ref, kTextBlock, &handle);
    return kDone;
  } else {
    // Only a text field takes characters: a binary one gets the bytes as
    // they are, which is what it would keep of widened text anyway.
    if (IsBinaryParam(ref)) {
      SetParamBinaryHandle(ref, block);
      return kDone;
    }
    const size_t count = block.count();
    if (!FitsBlock(count + 1, sizeof(HostChar))) return kNoMemory;
    OwnedBlock wide;
    if (!wide.AllocateUnfilled(kLengthWord + (count + 1) * sizeof(HostChar))) return kNoMemory;
    {
      BlockLock in(block);
      BlockLock out(wide);
      HostChar* chars = out.units<HostChar>();
      WidenBytes(in.data(), count, chars);
      chars[count] = 0;
    }
    wide.setLength(static_cast<int32_t>(count));
    plat::BlockHandle handle = wide.get();
    CallHost(kSetValue, ref, kTextBlock, &handle);
    return kDone;
  }
}

void SetParamBinaryHandle(int16_t ref, const OwnedBlock& block) {
  plat::BlockHandle handle = block.get();
  CallHost(kSetValue, ref, kBinaryBlock, &handle);
}

void SetParamHostTextBlock(int16_t ref, const OwnedBlock& block) {
  plat::BlockHandle handle = block.get();
  CallHost(kSetValue, ref, kTextBlock, &handle);
}

// --- fields and variables --------------------------------------------------------

bool FieldHasType(int16_t ref, int16_t type) {
  FieldRecord record;
  WriteAt<int16_t>(record.bytes, kFieldRecord.reference(), ref);
  WriteAt<int16_t>(record.bytes, kFieldRecord.type(), 0);
  WriteAt<int16_t>(record.bytes, kFieldRecord.op(), kFieldDescribe);
  CallHost(kDescribeField, record.bytes);
  return ReadAt<int16_t>(record.bytes, kFieldRecord.status()) == 1 &&
         ReadAt<int16_t>(record.bytes, kFieldRecord.type()) == type;
}

std::optional<VariableInfo> DescribeVariable(int16_t ref) {
  VariableRecord record;
  WriteAt<int16_t>(record.bytes, kVariableRecord.op(), 1);
  WriteAt<int16_t>(record.bytes, kVariableRecord.reference(), ref);
  // 0 is the one result the protocol gives "ok"; every other value of the
  // 32-bit result is a failure, whatever its low half.
  if (CallHost(kDescribeVariable, record.bytes) != 0) return std::nullopt;
  VariableInfo info;
  info.reference = ReadAt<int16_t>(record.bytes, kVariableRecord.reference());
  info.type = ReadAt<int16_t>(record.bytes, kVariableRecord.type());
  // A host name: the length unit, then the characters.
  const auto* units = reinterpret_cast<const HostChar*>(record.bytes + kVariableRecord.name());
  size_t length = CodeOf(units[0]);
  if (length > kNameUnits - 1) length = kNameUnits - 1;
  info.name.resize(length);
  info.name.resize(NarrowHostChars(units + 1, length, info.name.data()));
  return info;
}

void GetFieldData(int16_t ref, int32_t offset, int32_t length, void* buffer) {
  FieldDataRequest request{ref, 2, offset, length, buffer};
  CallHost(kGetFieldData, &request);
}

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
    const WideText wide(text);
    CallHost(kSetCellValue, list, row, column, kText, wide.c_str());
  } else {
    CallHost(kSetCellValue, list, row, column, kText, text ? text : "");
  }
}

int32_t GetCellTextLength(int16_t list, int32_t row, int16_t column) {
  int32_t length = 0;
  CellRange range{row, 0};
  CallHost(kGetCellValue, list, column, kTextLength, &length, &range);
  return length;
}

bool GetCellAsciiText(int16_t list, int32_t row, int16_t column, int max, char* buffer) {
  if (max < 0) max = 0;
  bool ascii = true;
  if constexpr (kUnicodeBuild) {
    ReadNarrowed(GetCellTextLength(list, row, column), max, buffer, [&](HostChar* wide, int32_t n) {
      CellRange range{row, n};
      CallHost(kGetCellValue, list, column, kText, wide, &range);
      for (int32_t i = 0; i < n && wide[i]; ++i)
        if (CodeOf(wide[i]) > 0x7F) ascii = false;
    });
  } else {
    GetCellText(list, row, column, max, buffer);
    for (const char* p = buffer; *p; ++p)
      if (static_cast<uint8_t>(*p) > 0x7F) ascii = false;
  }
  if (!ascii) buffer[0] = 0;
  return ascii;
}

bool ReadCellBinary(int16_t list, int32_t row, int16_t column, OwnedBlock* block) {
  // As with a parameter's block: the result of the read promises nothing,
  // the block and the length the host reported first tell what came.
  int32_t reported = -1;
  CellRange lengthRange{row, 0};
  CallHost(kGetCellValue, list, column, kBinaryLength, &reported, &lengthRange);
  if (reported < 0) return false;
  CellRange range{row, 0};
  CallHost(kGetCellValue, list, column, kBinaryBlock, block->slot(), &range);
  if (!*block) return false;
  if (block->count(1) < static_cast<size_t>(reported)) return false;
  block->setLength(reported);
  return true;
}

void SetCellBinaryHandle(int16_t list, int32_t row, int16_t column, const OwnedBlock& block) {
  plat::BlockHandle handle = block.get();
  CallHost(kSetCellValue, list, row, column, kBinaryBlock, &handle);
}

int32_t GetListRowCount(int16_t list) {
  // The reference of "#LN" does not change while the host runs; resolved
  // once, on the host's thread.
  static int16_t lineCount = 0;
  if (!lineCount) lineCount = FindFieldByName("#LN");
  return GetCellInt(list, 0, lineCount);
}

namespace {
void ListOperation(ListOp op, int16_t list, int32_t n) { CallHost(kListOperation, op, list, n); }
}  // namespace
void ClearList(int16_t list) { ListOperation(kListClear, list, 0); }
void AppendListRow(int16_t list, int32_t row) { ListOperation(kListAddRow, list, row); }
void SetListRowCount(int16_t list, int32_t count) { ListOperation(kListSetRowCount, list, count); }

void GetListDefinition(int16_t list, int max, char* buffer) {
  if (max < 0) max = 0;
  buffer[0] = 0;
  std::unique_ptr<HostChar[]> wide(new (std::nothrow) HostChar[static_cast<size_t>(max) + 1]());
  if (!wide) return;
  CallHost(kGetListDefinition, list, static_cast<int16_t>(max), wide.get());
  buffer[NarrowHostChars(wide.get(), static_cast<size_t>(max), buffer)] = 0;
}

ListColumns ResolveListColumns(int16_t listRef) {
  ListColumns columns;
  if (listRef == 0) return columns;
  columns.listRef = listRef;
  char definition[1025];
  GetListDefinition(listRef, 1024, definition);
  // The first 24 names, whether or not each names a field.
  const char* name = definition;
  for (int read = 0; *name && read < kMaxListColumns; ++read) {
    const char* end = std::strchr(name, ',');
    const size_t length = end ? static_cast<size_t>(end - name) : std::strlen(name);
    const std::string columnName(name, length);
    if (const int16_t ref = columnName.empty() ? 0 : FindFieldByName(columnName.c_str())) {
      std::optional<VariableInfo> info = DescribeVariable(ref);
      columns.columnRefs[columns.columnCount] = ref;
      columns.columnTypes[columns.columnCount] = info ? info->type : 0;
      ++columns.columnCount;
    }
    if (!end) break;
    name = end + 1;
  }
  if (std::optional<VariableInfo> self = DescribeVariable(listRef)) {
    if (self->reference != listRef)
      columns.listRef = self->reference;
    else if (listRef >= kFirstParamRef && listRef <= kLastParamRef)
      columns.listRef = FindFieldByName(self->name.c_str());
  }
  return columns;
}

// --- procedures ------------------------------------------------------------------

void CallProcedure(const HostChar* name) {
  HostChar hostName[kNameUnits];
  ToHostName(name, hostName);
  CallHost(kCallProcedure, hostName);
}

void CallHandlerProcedure(const HostChar* name) {
  HostChar hostName[kNameUnits];
  ToHostName(name, hostName);
  CallHost(kCallHandlerProcedure, hostName, 0);
}

// --- the frame's own calls -------------------------------------------------------

void ToHostName(const HostChar* text, HostChar* name) {
  int copied = 0;
  bool reachedEnd = false;
  for (int unit = 1; unit < kNameUnits; ++unit) {
    HostChar c = text ? text[unit - 1] : HostChar(0);
    name[unit] = c;
    if (c == 0) {
      reachedEnd = true;
      break;
    }
    ++copied;
  }
  // A text that fills all 255 units keeps its last character uncounted.
  name[0] = static_cast<HostChar>(reachedEnd ? copied : 254);
}

namespace {
// Whether `name` is the kept text (which holds no NUL): compared in
// place, stopping at the first difference, so a shorter name ends it.
bool IsKeptName(const std::string& kept, const char* name) {
  if (kept.empty()) return false;
  for (size_t i = 0; i < kept.size(); ++i)
    if (name[i] != kept[i]) return false;
  return name[kept.size()] == 0;
}

// The shared block's key is asked for at every command call: its record,
// zeroed with the host name in place, is built once and kept (one name is
// kept; the library uses one key). The host writes only the pointer and
// the status, which every call sets afresh, so each call hands the host the
// same bytes a fresh record would hold. Host thread only.
struct NamedRecord {
  std::string name;
  const char* literal = nullptr;  // kSharedKey when the name is its text
  FieldRecord record;
};
NamedRecord keptRecord;

[[gnu::noinline]] FieldRecord& KeepNamedRecord(const char* name) {
  if (!IsKeptName(keptRecord.name, name)) {
    keptRecord.name = name;
    keptRecord.record = FieldRecord{};
    HostString wide = WidenText(name);
    ToHostName(wide.c_str(), keptRecord.record.name());
  }
  keptRecord.literal = name == kSharedKey ? kSharedKey : nullptr;
  return keptRecord.record;
}

FieldRecord& NamedRecordOf(const char* name) {
  // The key's text is a literal: its address tells it without a reading.
  if (name == kSharedKey && keptRecord.literal == kSharedKey) return keptRecord.record;
  return KeepNamedRecord(name);
}

int16_t NamedPointerCall(const char* name, int16_t op, void** pointer) {
  SOCK_CHECK(OnHostThread());
  FieldRecord& record = NamedRecordOf(name);
  WriteAt<int16_t>(record.bytes, kFieldRecord.op(), op);
  WriteAt<void*>(record.bytes, kFieldRecord.pointer(), *pointer);
  WriteAt<int16_t>(record.bytes, kFieldRecord.status(), 0);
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

}  // namespace frame
