// The host callback: one table of codes with their argument counts and
// handlers, and the two entry points the libraries are given (one per build,
// so each knows the width of the host characters it exchanges).
//
// Results: 0 done; 1 nothing done (a reference that names nothing, a kind
// that does not apply, a write to a read-only kind); -1 refused (an unknown
// code, a call from a thread other than the main thread, an exception from a
// procedure). FindField answers the reference instead. None of this is
// promised to the libraries but FindField's reference and DescribeVariable's
// 0 for ok: in strict mode every other result is a value that changes from
// call to call, and nothing is filled that the caller did not ask for.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "host/host_internal.h"
#include "platform/blocks.h"

namespace host {

namespace {

using namespace hostapi;

constexpr int32_t kDone = 0;
constexpr int32_t kNothing = 1;
constexpr int32_t kRefused = -1;

// Arguments arrive as machine words; each is narrowed to the width the
// protocol gives it, so whatever the caller left in the upper bits of a
// 16- or 32-bit argument does not matter.
int16_t Int16Arg(intptr_t word) { return static_cast<int16_t>(word); }
int32_t Int32Arg(intptr_t word) { return static_cast<int32_t>(word); }
template <typename T>
T* PointerArg(intptr_t word) {
  return reinterpret_cast<T*>(word);
}

// ---- values out to a library -------------------------------------------------

// Fills the block behind `handleSlot` with `size` bytes, allocating it when
// the handle is null and resizing it otherwise (the new handle is stored
// back). The library owns the block. `fill` writes every byte.
//
// Strict: the block gets a few bytes of room beyond `size` (a number that
// changes from call to call), a block that is large enough already is not
// shrunk, and whatever lies beyond `size` is poisoned.
template <typename Fill>
bool EmitBlock(Host::Impl& host, plat::BlockHandle* handleSlot, size_t size, Fill fill) {
  if (handleSlot == nullptr) return false;
  plat::BlockHandle block = *handleSlot;
  const size_t room = host.strict ? size + host.Unpromised() % 16 : size;
  if (block == nullptr || plat::BlockSize(block) < size) {
    // Growing the old block would copy its content and zero the growth, all
    // of it overwritten next: a fresh block instead, the old one freed once
    // the new one is there (on failure the old block stays the library's).
    // Unfilled: `fill` writes every byte up to `size`, and strict mode
    // poisons the rest.
    plat::BlockHandle fresh = plat::AllocBlockUnfilled(room);
    if (fresh == nullptr) return false;
    if (block != nullptr) plat::FreeBlock(block);
    *handleSlot = block = fresh;
  } else if (!host.strict && plat::BlockSize(block) != size) {
    plat::BlockHandle resized = plat::ReAllocBlock(block, size);  // shrinking: nothing filled
    if (resized == nullptr) return false;
    *handleSlot = block = resized;
  }
  auto* data = static_cast<uint8_t*>(plat::LockBlock(block));
  if (data == nullptr) return false;
  fill(data);
  if (host.strict) host.Poison(data + size, plat::BlockSize(block) - size);
  plat::UnlockBlock(block);
  return true;
}

void StoreNul(uint8_t* at, size_t unit) { std::memset(at, 0, unit); }

// Writes `value` as `kind` into a library's buffer (kind 240 is answered by
// the callers, it is about the reference rather than the value). Text and
// bytes go straight from the value's storage into the buffer, in one pass.
bool Emit(Host::Impl& host, const Datum& value, intptr_t kind, int32_t max, void* buffer, Build build) {
  if (buffer == nullptr) return false;
  const size_t unit = UnitOf(build);
  std::string scratch;  // a number's decimal text
  switch (kind) {
    case kNumber:
      StoreAt<double>(buffer, 0, NumberOf(value));
      return true;
    case kText: {
      const Units text = UnitsOf(value, scratch);
      const size_t limit = max < 0 ? 0 : static_cast<size_t>(max);
      const size_t count = text.count < limit ? text.count : limit;
      auto* out = static_cast<uint8_t*>(buffer);
      CopyUnits(text, count, out, unit);
      StoreNul(out + count * unit, unit);
      return true;
    }
    case kTextLength:
    case kBinaryLength:
      // Bytes are characters of one byte, so both lengths are the count.
      StoreAt<int32_t>(buffer, 0, static_cast<int32_t>(UnitsOf(value, scratch).count));
      return true;
    case kTime: {
      const TimeOfDay time = TimeOf(value);
      StoreAt<int16_t>(buffer, 0, time.hour);
      StoreAt<int16_t>(buffer, 2, time.minute);
      // The third word is not read: strict gives it a value that changes.
      StoreAt<int16_t>(buffer, 4, host.strict ? static_cast<int16_t>(host.Unpromised()) : int16_t{0});
      return true;
    }
    case kTextBlock: {
      // {int32 length; length host characters; a NUL character}. The NUL is
      // not counted; it lets a library take the characters as text. It is
      // not promised either: strict mode leaves it out.
      const Units text = UnitsOf(value, scratch);
      const size_t nul = host.strict ? 0 : unit;
      return EmitBlock(host, static_cast<plat::BlockHandle*>(buffer), 4 + text.count * unit + nul, [&](uint8_t* data) {
        StoreAt<int32_t>(data, 0, static_cast<int32_t>(text.count));
        CopyUnits(text, text.count, data + 4, unit);
        if (nul != 0) StoreNul(data + 4 + text.count * unit, unit);
      });
    }
    case kBinaryBlock: {
      const Units bytes = UnitsOf(value, scratch);
      return EmitBlock(host, static_cast<plat::BlockHandle*>(buffer), 4 + bytes.count, [&](uint8_t* data) {
        StoreAt<int32_t>(data, 0, static_cast<int32_t>(bytes.count));
        CopyUnits(bytes, bytes.count, data + 4, 1);
      });
    }
    default:
      return false;
  }
}

// What a reader finds where a reference names nothing: an empty value, so a
// library never works on an unfilled buffer. Blocks are left as they are,
// and in strict mode every buffer is (the protocol says nothing of it).
int32_t EmitNothing(Host::Impl& host, intptr_t kind, int32_t max, void* buffer, Build build) {
  if (!host.strict && kind != kTextBlock && kind != kBinaryBlock)
    Emit(host, EmptyDatum(VariableKind::Character), kind, max, buffer, build);
  return kNothing;
}

// ---- values in from a library --------------------------------------------------

// Text ends at its NUL, as the protocol has it, however long it is: a value
// is never cut. One that memory cannot hold fails the call with bad_alloc,
// which the entry call rethrows to the program (a script sees it as an
// error), rather than arriving shorter than it was.
size_t HostTextLength(const void* text, size_t unit) {
  const auto* bytes = static_cast<const uint8_t*>(text);
  if (unit == 1) return std::strlen(reinterpret_cast<const char*>(bytes));
  size_t length = 0;
  while (LoadAt<uint32_t>(bytes, length * 4) != 0) ++length;
  return length;
}

// Hands the value a library passes as `kind` to `use` while the library's
// memory holding it is locked; false, with `use` not called, for read-only
// and unknown kinds and for data that is not there.
template <typename Use>
bool TakeValue(intptr_t kind, const void* data, Build build, Use use) {
  if (data == nullptr) return false;
  const size_t unit = UnitOf(build);
  switch (kind) {
    case kNumber:
      return use(Incoming::Number(LoadAt<double>(data, 0)));
    case kText:
      return use(Incoming::Characters(Units{static_cast<const uint8_t*>(data), HostTextLength(data, unit), unit}));
    case kTextBlock:
    case kBinaryBlock: {
      plat::BlockHandle block = LoadAt<plat::BlockHandle>(data, 0);
      if (block == nullptr) return false;
      const size_t size = plat::BlockSize(block);
      const auto* bytes = static_cast<const uint8_t*>(plat::LockBlock(block));
      if (bytes == nullptr) return false;
      if (size < 4) {
        plat::UnlockBlock(block);
        return false;
      }
      // A length word beyond the block is cut to what the block holds.
      const size_t width = kind == kBinaryBlock ? 1 : unit;
      const int32_t length = LoadAt<int32_t>(bytes, 0);
      size_t count = length < 0 ? 0 : static_cast<size_t>(length);
      if (count > (size - 4) / width) count = (size - 4) / width;
      const bool done = use(Incoming::Characters(Units{bytes + 4, count, width}));
      plat::UnlockBlock(block);
      return done;
    }
    default:
      return false;
  }
}

// ---- types ---------------------------------------------------------------------

struct TypeCodes {
  VariableKind kind;
  int16_t field;     // DescribeField
  int16_t variable;  // DescribeVariable
};
constexpr TypeCodes kTypeCodes[] = {
    {VariableKind::Character, kFieldTypeCharacter, kVariableTypeCharacter},
    {VariableKind::Number, kFieldTypeNumber, kVariableTypeNumber},
    {VariableKind::Binary, kFieldTypeBinary, kVariableTypeBinary},
    {VariableKind::List, kFieldTypeList, kVariableTypeList},
};

const TypeCodes& TypeCodesOf(VariableKind kind) {
  for (const TypeCodes& codes : kTypeCodes) {
    if (codes.kind == kind) return codes;
  }
  return kTypeCodes[1];
}

// The kind behind a reference; the return value and the parameter count are
// numbers.
std::optional<VariableKind> KindOf(Host::Impl& host, int16_t ref) {
  if (ref == kReturnValueRef || ref == kParamCountRef) {
    if (host.Top() == nullptr) return std::nullopt;
    return VariableKind::Number;
  }
  const Variable* variable = host.variables.Find(host.Resolve(ref));
  if (variable == nullptr) return std::nullopt;
  return variable->kind;
}

// ---- lists -----------------------------------------------------------------------

// The cell a library names; row 0 is the current line, which this host
// takes to be row 1. The "#LN" column reads as the row count on any row
// (given in `scratch`).
const Datum* CellOf(Host::Impl& host, int16_t listRef, int32_t row, int16_t columnRef, Datum& scratch) {
  const Variable* list = host.ListOf(listRef);
  if (list == nullptr) return nullptr;
  const int16_t column = host.Resolve(columnRef);
  if (column == kLineCountRef) {
    scratch = EmptyDatum(VariableKind::Number);
    scratch.number = static_cast<double>(list->rows.size());
    return &scratch;
  }
  const int index = host.variables.ColumnIndex(*list, column);
  if (index < 0) return nullptr;
  if (row == 0) row = 1;
  if (row < 1 || static_cast<size_t>(row) > list->rows.size()) return nullptr;
  return &list->rows[static_cast<size_t>(row - 1)][static_cast<size_t>(index)];
}

std::vector<Datum> RowFromColumnVariables(Host::Impl& host, const Variable& list) {
  std::vector<Datum> row;
  for (size_t i = 0; i < list.columns.size(); ++i) {
    const int16_t ref = host.variables.RefOf(list.columns[i]);
    const Variable* column = ref == 0 ? nullptr : host.variables.Find(ref);
    const bool scalar = column != nullptr && column->kind != VariableKind::List;
    row.push_back(scalar ? Held(list.columnKinds[i], IncomingOf(column->value)) : EmptyDatum(list.columnKinds[i]));
  }
  return row;
}

// ---- the codes ---------------------------------------------------------------------

int32_t FindField(Host::Impl& host, Build build, const intptr_t* a) {
  const std::u32string name = ReadHostText(PointerArg<const void>(a[0]), build);
  if (name.empty()) return 0;
  return host.variables.RefOf(Utf8FromUtf32(name));
}

int32_t GetNumber(Host::Impl& host, Build, const intptr_t* a) {
  auto* out = PointerArg<double>(a[1]);
  if (out == nullptr) return kNothing;
  double number = 0;
  const bool found = host.ReadNumber(Int16Arg(a[0]), &number);
  if (found || !host.strict) StoreAt<double>(out, 0, number);
  return found ? kDone : kNothing;
}

int32_t SetNumber(Host::Impl& host, Build, const intptr_t* a) {
  const auto* in = PointerArg<const double>(a[1]);
  if (in == nullptr) return kNothing;
  return host.Write(Int16Arg(a[0]), Incoming::Number(LoadAt<double>(in, 0))) ? kDone : kNothing;
}

int32_t SetValue(Host::Impl& host, Build build, const intptr_t* a) {
  const int16_t ref = Int16Arg(a[0]);
  const bool written = TakeValue(Int32Arg(a[1]), PointerArg<const void>(a[2]), build,
                                 [&](const Incoming& value) { return host.Write(ref, value); });
  return written ? kDone : kNothing;
}

int32_t GetValue(Host::Impl& host, Build build, const intptr_t* a) {
  const int16_t ref = Int16Arg(a[0]);
  const intptr_t kind = Int32Arg(a[1]);
  const int32_t max = Int32Arg(a[2]);
  void* buffer = PointerArg<void>(a[3]);
  if (kind == kFieldOfParam) {
    if (buffer == nullptr) return kNothing;
    // The variable a parameter stands for, negative when it is binary; any
    // other reference stands for itself.
    const int16_t target = host.Resolve(ref);
    const std::optional<VariableKind> targetKind = KindOf(host, ref);
    if (!targetKind) {
      if (!host.strict) StoreAt<int16_t>(buffer, 0, 0);
      return kNothing;
    }
    StoreAt<int16_t>(buffer, 0, *targetKind == VariableKind::Binary ? static_cast<int16_t>(-target) : target);
    return kDone;
  }
  Datum scratch;
  const Datum* value = host.Read(ref, scratch);
  if (value == nullptr) return EmitNothing(host, kind, max, buffer, build);
  return Emit(host, *value, kind, max, buffer, build) ? kDone : kNothing;
}

int32_t GetCellValue(Host::Impl& host, Build build, const intptr_t* a) {
  const intptr_t kind = Int32Arg(a[2]);
  void* buffer = PointerArg<void>(a[3]);
  const auto* range = PointerArg<const CellRange>(a[4]);
  if (range == nullptr) return kNothing;
  const CellRange cells = LoadAt<CellRange>(range, 0);
  Datum scratch;
  const Datum* cell = CellOf(host, Int16Arg(a[0]), cells.row, Int16Arg(a[1]), scratch);
  if (cell == nullptr || kind == kFieldOfParam) return EmitNothing(host, kind, cells.max, buffer, build);
  return Emit(host, *cell, kind, cells.max, buffer, build) ? kDone : kNothing;
}

int32_t GetCellNumber(Host::Impl& host, Build, const intptr_t* a) {
  auto* out = PointerArg<double>(a[3]);
  if (out == nullptr) return kNothing;
  Datum scratch;
  const Datum* cell = CellOf(host, Int16Arg(a[0]), Int32Arg(a[1]), Int16Arg(a[2]), scratch);
  if (cell != nullptr || !host.strict) StoreAt<double>(out, 0, cell != nullptr ? NumberOf(*cell) : 0.0);
  return cell != nullptr ? kDone : kNothing;
}

int32_t SetCellValue(Host::Impl& host, Build build, const intptr_t* a) {
  Variable* list = host.ListOf(Int16Arg(a[0]));
  if (list == nullptr) return kNothing;
  int32_t row = Int32Arg(a[1]);
  const int index = host.variables.ColumnIndex(*list, host.Resolve(Int16Arg(a[2])));
  if (row == 0) row = 1;
  if (index < 0 || row < 1 || static_cast<size_t>(row) > list->rows.size()) return kNothing;
  Datum& cell = list->rows[static_cast<size_t>(row - 1)][static_cast<size_t>(index)];
  const VariableKind kind = list->columnKinds[static_cast<size_t>(index)];
  const bool written = TakeValue(Int32Arg(a[3]), PointerArg<const void>(a[4]), build, [&](const Incoming& value) {
    Assign(cell, kind, value);
    return true;
  });
  return written ? kDone : kNothing;
}

// An empty value of `kind` that keeps the storage it has.
void EmptyInPlace(Datum& datum, VariableKind kind) {
  datum.kind = kind;
  datum.number = 0;
  datum.wide = false;
  datum.narrow.clear();
  datum.wideText.clear();
}

// Rows from `count` on leave the list, kept as spares.
void KeepSpareRows(Variable& list, size_t count) {
  for (size_t i = count; i < list.rows.size(); ++i) list.spareRows.push_back(std::move(list.rows[i]));
  list.rows.resize(count);
}

int32_t ListOperation(Host::Impl& host, Build, const intptr_t* a) {
  Variable* list = host.ListOf(Int16Arg(a[1]));
  if (list == nullptr) return kNothing;
  const int32_t n = Int32Arg(a[2]);
  switch (Int16Arg(a[0])) {
    case kListClear:
      KeepSpareRows(*list, 0);
      return kDone;
    case kListAddRow: {
      // The new row becomes row n; an n outside 1..count appends.
      std::vector<Datum> row = RowFromColumnVariables(host, *list);
      if (n >= 1 && static_cast<size_t>(n) <= list->rows.size()) {
        list->rows.insert(list->rows.begin() + (n - 1), std::move(row));
      } else {
        list->rows.push_back(std::move(row));
      }
      return kDone;
    }
    case kListSetRowCount: {
      const size_t count = n < 0 ? 0 : static_cast<size_t>(n);
      if (count <= list->rows.size()) {
        KeepSpareRows(*list, count);
        return kDone;
      }
      list->rows.reserve(count);
      while (list->rows.size() < count && !list->spareRows.empty()) {
        std::vector<Datum>& row = list->spareRows.back();
        if (row.size() == list->columnKinds.size()) {
          for (size_t i = 0; i < row.size(); ++i) EmptyInPlace(row[i], list->columnKinds[i]);
          list->rows.push_back(std::move(row));
        }
        list->spareRows.pop_back();
      }
      std::vector<Datum> empty;
      for (VariableKind kind : list->columnKinds) empty.push_back(EmptyDatum(kind));
      list->rows.resize(count, empty);
      return kDone;
    }
    default:
      return kNothing;
  }
}

int32_t CallProcedure(Host::Impl& host, Build build, const intptr_t* a) {
  const auto* name = PointerArg<const void>(a[0]);
  if (name == nullptr) return kNothing;
  host.RunProcedure(ReadHostName(name, build));
  return kDone;
}

// A status that says "not found": 0, or in strict mode anything but 1, and
// another at every call.
int16_t NotFound(Host::Impl& host) {
  if (!host.strict) return 0;
  const auto status = static_cast<int16_t>(host.Unpromised());
  return status == 1 ? int16_t{2} : status;
}

int32_t DescribeField(Host::Impl& host, Build build, const intptr_t* a) {
  void* record = PointerArg<void>(a[0]);
  if (record == nullptr) return kNothing;
  const FieldRecordLayout layout{UnitOf(build)};
  const int16_t ref = LoadAt<int16_t>(record, layout.reference());
  const std::optional<VariableKind> kind =
      LoadAt<int16_t>(record, layout.op()) == kFieldDescribe ? KindOf(host, ref) : std::nullopt;
  StoreAt<int16_t>(record, layout.status(), kind ? 1 : NotFound(host));
  if (!kind) return kNothing;
  StoreAt<int16_t>(record, layout.type(), TypeCodesOf(*kind).field);
  return kDone;
}

// Whether the host name at `name` (a length unit, then the characters) is
// `key`, read as ReadHostName reads it.
bool NameIs(const void* name, Build build, const std::u32string& key) {
  const auto* bytes = static_cast<const uint8_t*>(name);
  if (build == Build::EightBit) {
    size_t length = bytes[0];
    if (length > hostapi::kNameUnits - 1) length = hostapi::kNameUnits - 1;
    if (length != key.size()) return false;
    for (size_t i = 0; i < length; ++i)
      if (bytes[i + 1] != key[i]) return false;
    return true;
  }
  size_t length = LoadAt<uint32_t>(bytes, 0);
  if (length > hostapi::kNameUnits - 1) length = hostapi::kNameUnits - 1;
  if (length != key.size()) return false;
  for (size_t i = 0; i < length; ++i)
    if (LoadAt<uint32_t>(bytes, (i + 1) * 4) != key[i]) return false;
  return true;
}

// Whether `count` bytes at `a` and `b` agree: eight at a time, in line
// (a name is a few bytes; a call out to memcmp would cost more than them).
bool SameBytes(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (LoadAt<uint64_t>(x, i) != LoadAt<uint64_t>(y, i)) return false;
  }
  for (; i < count; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

int32_t NamedPointer(Host::Impl& host, Build build, const intptr_t* a) {
  void* record = PointerArg<void>(a[0]);
  if (record == nullptr) return kNothing;
  const FieldRecordLayout layout{UnitOf(build)};
  const int16_t op = LoadAt<int16_t>(record, layout.op());
  Host::Impl::FoundName& found = host.lastFoundName;
  if (op == kFieldGet) {
    // Asked at every command call: the same bytes as the latest get that
    // found one are that name; otherwise the store's few names are compared
    // with the record's in place.
    if (found.valid && found.build == build && SameBytes(record, found.name.data(), found.name.size())) {
      StoreAt<void*>(record, layout.pointer(), found.pointer);
      StoreAt<int16_t>(record, layout.status(), 1);
      return kDone;
    }
    // Strict: a get that finds nothing leaves a pointer that points
    // nowhere (only "found" promises one).
    const uintptr_t nowhere = 0xDEAD000000000000ull | host.Unpromised();
    void* pointer = host.strict ? reinterpret_cast<void*>(nowhere) : nullptr;
    int16_t status = NotFound(host);
    for (const auto& [key, value] : host.namedPointers) {
      if (NameIs(record, build, key)) {
        pointer = value;
        status = 1;
        // The length unit and as many characters as the name has.
        const auto* bytes = static_cast<const uint8_t*>(record);
        found.name.assign(bytes, bytes + (key.size() + 1) * layout.unit);
        found.build = build;
        found.pointer = value;
        found.valid = true;
        break;
      }
    }
    StoreAt<void*>(record, layout.pointer(), pointer);
    StoreAt<int16_t>(record, layout.status(), status);
    return kDone;
  }
  found.valid = false;
  std::u32string& name = host.nameScratch;
  ReadHostNameInto(record, build, name);
  int16_t status = 0;
  switch (op) {
    case kFieldSet:
      host.namedPointers[name] = LoadAt<void*>(record, layout.pointer());
      status = host.strict ? static_cast<int16_t>(host.Unpromised()) : int16_t{1};
      break;
    case kFieldRemove:
      status = host.namedPointers.erase(name) != 0 ? int16_t{1} : NotFound(host);
      break;
    default:
      StoreAt<int16_t>(record, layout.status(), NotFound(host));
      return kNothing;
  }
  StoreAt<int16_t>(record, layout.status(), status);
  return kDone;
}

int32_t GetCommandNumber(Host::Impl& host, Build, const intptr_t* a) {
  auto* out = PointerArg<int32_t>(a[0]);
  if (out == nullptr) return kNothing;
  const CallFrame* frame = host.Top();
  StoreAt<int32_t>(out, 0, frame != nullptr ? frame->commandNumber : 0);
  return kDone;
}

int32_t GetRequestRecord(Host::Impl& host, Build, const intptr_t* a) {
  auto* out = PointerArg<void*>(a[0]);
  if (out == nullptr) return kNothing;
  const CallFrame* frame = host.Top();
  void* record = frame != nullptr ? frame->requestRecord : nullptr;
  if (record != nullptr || !host.strict) StoreAt<void*>(out, 0, record);
  return record != nullptr ? kDone : kNothing;
}

int32_t GetListDefinition(Host::Impl& host, Build build, const intptr_t* a) {
  const int16_t max = Int16Arg(a[1]);
  void* buffer = PointerArg<void>(a[2]);
  const Variable* list = host.ListOf(Int16Arg(a[0]));
  std::string definition;
  if (list != nullptr) {
    for (size_t i = 0; i < list->columns.size(); ++i) definition += (i == 0 ? "" : ",") + list->columns[i];
  }
  WriteHostText(buffer, build, Utf32FromUtf8(definition), max < 0 ? 0 : static_cast<size_t>(max));
  return list != nullptr ? kDone : kNothing;
}

// Op 1 describes the record's reference. A parameter slot stands for the
// variable bound to it; a literal parameter has no variable, so the slot
// keeps its own reference and the name is the literal's text (a list or
// field passed by name can then be found with FindField). Op -1 looks the
// record's name up instead.
int32_t DescribeVariable(Host::Impl& host, Build build, const intptr_t* a) {
  void* record = PointerArg<void>(a[0]);
  if (record == nullptr) return kNothing;
  const VariableRecordLayout layout{UnitOf(build)};
  const int16_t op = LoadAt<int16_t>(record, VariableRecordLayout::op());
  int16_t ref = LoadAt<int16_t>(record, VariableRecordLayout::reference());
  if (op == -1) {
    ref = host.variables.RefOf(Utf8FromUtf32(ReadHostName(static_cast<uint8_t*>(record) + layout.name(), build)));
  } else if (op != 1) {
    return kNothing;
  }
  const int16_t target = host.Resolve(ref);
  const Variable* variable = target == 0 ? nullptr : host.variables.Find(target);
  if (variable == nullptr) return kNothing;
  const bool literal = variable->name.empty() && ref != target;
  const std::u32string name =
      literal ? TextOf(variable->value, hostapi::kNameUnits - 1) : Utf32FromUtf8(variable->name);
  StoreAt<int16_t>(record, VariableRecordLayout::reference(), literal ? ref : target);
  WriteHostName(static_cast<uint8_t*>(record) + layout.name(), build, name);
  StoreAt<int16_t>(record, layout.type(), TypeCodesOf(variable->kind).variable);
  return kDone;
}

// The raw value: a binary variable's bytes; any other value's text as host
// characters of the caller's build followed by a NUL character. Bytes past
// the end read as 0; in strict mode, where only the value is promised, the
// NUL and the bytes past the end are poisoned instead.
int32_t GetFieldData(Host::Impl& host, Build build, const intptr_t* a) {
  auto* request = PointerArg<FieldDataRequest>(a[0]);
  if (request == nullptr) return kNothing;
  const FieldDataRequest fields = LoadAt<FieldDataRequest>(request, 0);
  if (fields.buffer == nullptr || fields.offset < 0 || fields.length < 0) return kNothing;
  auto* out = static_cast<uint8_t*>(fields.buffer);
  if (!host.strict) std::memset(out, 0, static_cast<size_t>(fields.length));
  Datum scratch;
  const Datum* value = host.Read(fields.reference, scratch);
  if (value == nullptr) return kNothing;
  // Only the part asked for is converted, so a library reading a large value
  // piece by piece pays for each piece once.
  std::string decimal;
  const Units units = UnitsOf(*value, decimal);
  const size_t unit = value->kind == VariableKind::Binary ? 1 : UnitOf(build);
  const size_t size = value->kind == VariableKind::Binary ? units.count : (units.count + 1) * unit;
  const size_t offset = static_cast<size_t>(fields.offset);
  if (host.strict) {
    // What lies past the characters (the NUL and beyond) is not promised.
    const size_t valueEnd = units.count * unit;
    const size_t from = valueEnd > offset ? valueEnd - offset : 0;
    if (from < static_cast<size_t>(fields.length)) host.Poison(out + from, static_cast<size_t>(fields.length) - from);
  }
  if (offset >= size) return kDone;
  const size_t available = size - offset;
  const size_t count = available < static_cast<size_t>(fields.length) ? available : static_cast<size_t>(fields.length);
  if (unit == units.unit) {
    // Same width: a plain copy; the NUL character (past the characters) is
    // already there in the cleared buffer.
    const size_t stored = units.count * unit;
    if (offset < stored) std::memcpy(out, units.data + offset, (stored - offset) < count ? stored - offset : count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      const size_t at = offset + i;
      const size_t character = at / unit;
      if (character >= units.count) break;  // the NUL character, cleared or poisoned
      uint8_t bytes[4];
      const uint32_t c = units[character];
      if (unit == 1) {
        bytes[0] = static_cast<uint8_t>(c & 0xFF);
      } else {
        std::memcpy(bytes, &c, 4);
      }
      out[i] = bytes[at % unit];
    }
  }
  return kDone;
}

struct CallbackCode {
  intptr_t code;
  int arguments;
  int32_t (*run)(Host::Impl& host, Build build, const intptr_t* arguments);
};

constexpr CallbackCode kCallbackCodes[] = {
    {kFindField, 1, FindField},
    {kGetNumber, 2, GetNumber},
    {kSetValue, 3, SetValue},
    {kSetNumber, 2, SetNumber},
    {kCallProcedure, 1, CallProcedure},
    {kGetValue, 4, GetValue},
    {kGetCellValue, 5, GetCellValue},
    {kGetCellNumber, 4, GetCellNumber},
    {kSetCellValue, 5, SetCellValue},
    {kListOperation, 3, ListOperation},
    {kCallHandlerProcedure, 2, CallProcedure},  // the int16 0 is not read
    {kDescribeField, 1, DescribeField},
    {kNamedPointer, 1, NamedPointer},
    {kGetCommandNumber, 1, GetCommandNumber},
    {kGetRequestRecord, 1, GetRequestRecord},
    {kGetListDefinition, 3, GetListDefinition},
    {kDescribeVariable, 1, DescribeVariable},
    {kGetFieldData, 1, GetFieldData},
};
constexpr int kMostArguments = 5;

// Codes are small numbers: a table by code, so a callback finds its
// handler in one step.
constexpr intptr_t kCodeLimit = 128;
struct CodeIndex {
  int8_t place[kCodeLimit] = {};  // 1 + the entry's place in kCallbackCodes; 0 none
  constexpr CodeIndex() {
    for (size_t i = 0; i < std::size(kCallbackCodes); ++i) place[kCallbackCodes[i].code] = static_cast<int8_t>(i + 1);
  }
};
constexpr CodeIndex kCodeIndex;

// A code's arguments taken from the call and its handler run on them, one
// instance per code: the count is a constant and the handler a direct call.
//
// The va_list travels inside a record of its own: on some targets va_list
// is a type with attributes (MinGW's ms_abi one), which a function pointer
// type used as a template argument would drop.
struct CallArguments {
  va_list list;
};

template <Build kBuild, intptr_t kCode>
int32_t Answer(Host::Impl& host, CallArguments& call) {
  constexpr const CallbackCode& entry = kCallbackCodes[kCodeIndex.place[kCode] - 1];
  intptr_t arguments[kMostArguments] = {};
  for (int i = 0; i < entry.arguments; ++i) arguments[i] = va_arg(call.list, intptr_t);
  return entry.run(host, kBuild, arguments);
}

using Answerer = int32_t (*)(Host::Impl& host, CallArguments& call);

template <Build kBuild, size_t... I>
constexpr std::array<Answerer, kCodeLimit> AnswerersOf(std::index_sequence<I...>) {
  std::array<Answerer, kCodeLimit> table{};
  ((table[kCallbackCodes[I].code] = &Answer<kBuild, kCallbackCodes[I].code>), ...);
  return table;
}

// By code; null for a code the host does not answer.
template <Build kBuild>
constexpr std::array<Answerer, kCodeLimit> kAnswerers =
    AnswerersOf<kBuild>(std::make_index_sequence<std::size(kCallbackCodes)>());

// The one host of the process; set while a Host exists.
std::atomic<Host::Impl*> currentHost{nullptr};

// The refusals, out of the way of the answered calls.
[[gnu::noinline, gnu::cold]] int32_t RefuseOffThread(Host::Impl& host, intptr_t code) {
  // The protocol allows the main thread only; answering here would race
  // with it, so the call is refused and counted for the tests to see.
  host.offThreadCallbacks.fetch_add(1);
  std::fprintf(stderr, "host: callback code %ld from a thread other than the main thread refused\n",
               static_cast<long>(code));
  return kRefused;
}

[[gnu::noinline, gnu::cold]] int32_t RefuseUnknown(Host::Impl& host, intptr_t code) {
  if (host.unknownCodes.size() < Host::Impl::kKeptUnknownCodes) host.unknownCodes.push_back(code);
  return kRefused;
}

// Strict: a result the protocol leaves open is replaced by a value that
// changes from call to call. FindField's reference and DescribeVariable's 0
// for ok are promised; DescribeVariable's failure is any other value, kept
// non-zero in its low 16 bits so that a caller reading it as int16 still
// sees a failure.
int32_t StrictResult(Host::Impl& host, intptr_t code, int32_t result) {
  if (code == kFindField) return result;
  const auto open = static_cast<int32_t>(host.Unpromised());
  if (code == kDescribeVariable) return result == 0 ? 0 : (open & 0xFFFF) == 0 ? open | 0x5A : open;
  return open;
}

[[gnu::noinline, gnu::cold]] int32_t KeepException(Host::Impl& host) {
  // Nothing may unwind through the library; the entry call rethrows it.
  if (!host.pendingException) host.pendingException = std::current_exception();
  return kRefused;
}

template <Build kBuild>
PLATFORM_CALL int32_t Trampoline(intptr_t code, ...) {
  Host::Impl* host = currentHost.load(std::memory_order_acquire);
  if (host == nullptr) return kRefused;
  if (!host->OnMainThread()) return RefuseOffThread(*host, code);
  const Answerer answer = code >= 0 && code < kCodeLimit ? kAnswerers<kBuild>[static_cast<size_t>(code)] : nullptr;
  if (answer == nullptr) {
    const int32_t refused = RefuseUnknown(*host, code);
    return host->strict ? StrictResult(*host, code, refused) : refused;
  }
  CallArguments call;
  va_start(call.list, code);
  int32_t result;
  try {
    result = answer(*host, call);
  } catch (...) {
    result = KeepException(*host);
  }
  va_end(call.list);
  return host->strict ? StrictResult(*host, code, result) : result;
}

}  // namespace

bool InstallHost(Host::Impl* host) {
  Host::Impl* none = nullptr;
  return currentHost.compare_exchange_strong(none, host, std::memory_order_acq_rel);
}

void RemoveHost(Host::Impl* host) {
  Host::Impl* expected = host;
  currentHost.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

hostapi::HostCallback CallbackFor(Build build) {
  return build == Build::Unicode ? &Trampoline<Build::Unicode> : &Trampoline<Build::EightBit>;
}

}  // namespace host
