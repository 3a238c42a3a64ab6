// A command library for the host's own tests: each command works one part of
// the host callback protocol, and reports what the host answered through its
// parameters or its return value. Built twice, 8-bit and Unicode
// (SOCKWELL_UNICODE).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_interface.h"
#include "platform/blocks.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "tests/host/test_ext_host.h"

namespace {

using namespace hostapi;
using testext::HostAccess;
using testext::HostChar;
using testext::kUnit;
using testext::Text;

constexpr int16_t P1 = kFirstParamRef;
constexpr int16_t P2 = kFirstParamRef + 1;
constexpr int16_t P3 = kFirstParamRef + 2;
constexpr int16_t P4 = kFirstParamRef + 3;

// The host window of the latest entry call; read by the posting threads.
std::atomic<intptr_t> hostWindow{0};

// ---- lists ---------------------------------------------------------------------

// The list's column references, in the order of its definition.
std::vector<int16_t> Columns(const HostAccess& host, int16_t list) {
  std::vector<HostChar> buffer(1025, 0);
  host.Call(kGetListDefinition, list, 1024, buffer.data());
  const Text definition = testext::FromHost(buffer.data(), buffer.size());
  std::vector<int16_t> columns;
  size_t start = 0;
  while (start <= definition.size() && !definition.empty()) {
    size_t comma = definition.find(U',', start);
    if (comma == Text::npos) comma = definition.size();
    columns.push_back(host.FindField(definition.substr(start, comma - start)));
    start = comma + 1;
  }
  return columns;
}

int32_t RowCount(const HostAccess& host, int16_t list) {
  double rows = 0;
  host.Call(kGetCellNumber, list, 0, host.FindField(U"#LN"), &rows);
  return static_cast<int32_t>(rows);
}

// ---- commands -------------------------------------------------------------------

// Copies parameter 1's text into parameter 2, character for character.
void Echo(const HostAccess& host) { host.SetText(P2, host.GetText(P1)); }

// Doubles parameter 1; leaves the return value alone.
void Double(const HostAccess& host) { host.SetNumber(P1, host.GetNumber(P1) * 2); }

void SetReturn(const HostAccess& host) { host.SetReturn(host.GetNumber(P1)); }

void ParamCount(const HostAccess& host) { host.SetReturn(host.ParamCount()); }

// Library text with the byte 0xE9 into parameter 1.
void WriteLibraryText(const HostAccess& host) { host.SetText(P1, testext::Widen("caf\xE9")); }

// Empties the list, then adds `rows` rows: column 1 "row n", column 2 n * 10.
// Returns the row count the host reports afterwards.
void FillList(const HostAccess& host) {
  const std::vector<int16_t> columns = Columns(host, P1);
  const int32_t rows = host.GetInt(P2);
  host.Call(kListOperation, kListClear, P1, 0);
  for (int32_t row = 1; row <= rows; ++row) {
    host.Call(kListOperation, kListAddRow, P1, row);
    std::vector<HostChar> text = testext::ToHost(testext::Widen("row " + std::to_string(row)));
    if (!columns.empty()) host.Call(kSetCellValue, P1, row, columns[0], kText, text.data());
    const double number = row * 10;
    if (columns.size() > 1) host.Call(kSetCellValue, P1, row, columns[1], kNumber, &number);
  }
  host.SetReturn(RowCount(host, P1));
}

void ListDefinition(const HostAccess& host) {
  std::vector<HostChar> buffer(1025, 0);
  host.Call(kGetListDefinition, P1, 1024, buffer.data());
  host.SetText(P2, testext::FromHost(buffer.data(), buffer.size()));
}

// ListOperation(op, list, n); returns the row count afterwards.
void ListOp(const HostAccess& host) {
  host.Call(kListOperation, host.GetInt(P2), P1, host.GetInt(P3));
  host.SetReturn(RowCount(host, P1));
}

// The text of a cell (column by name) into parameter 4; returns its length.
void CellText(const HostAccess& host) {
  const int16_t column = host.FindField(host.GetText(P3));
  int32_t length = 0;
  CellRange range{host.GetInt(P2), 0};
  host.Call(kGetCellValue, P1, column, kTextLength, &length, &range);
  std::vector<HostChar> buffer(static_cast<size_t>(length) + 1, 0);
  range.max = length;
  host.Call(kGetCellValue, P1, column, kText, buffer.data(), &range);
  host.SetText(P4, testext::FromHost(buffer.data(), buffer.size()));
  host.SetReturn(length);
}

// Sets a cell (column by name) to parameter 4's text.
void SetCell(const HostAccess& host) {
  const int16_t column = host.FindField(host.GetText(P3));
  std::vector<HostChar> text = testext::ToHost(host.GetText(P4));
  host.SetReturn(host.Call(kSetCellValue, P1, host.GetInt(P2), column, kText, text.data()));
}

// DescribeVariable of `ref` into refFld, nameFld, typeFld (refFld -1 when
// the host refused); returns the DescribeField type, -1 for status 0.
void DescribeInto(const HostAccess& host, int16_t ref, int16_t refField, int16_t nameField, int16_t typeField) {
  const VariableRecordLayout variableLayout{kUnit};
  std::vector<uint8_t> variable(variableLayout.size(), 0);
  const int16_t op = 1;
  std::memcpy(variable.data() + VariableRecordLayout::op(), &op, 2);
  std::memcpy(variable.data() + VariableRecordLayout::reference(), &ref, 2);
  if (host.Call(kDescribeVariable, variable.data()) == 0) {
    int16_t realRef = 0;
    int16_t type = 0;
    std::memcpy(&realRef, variable.data() + VariableRecordLayout::reference(), 2);
    std::memcpy(&type, variable.data() + variableLayout.type(), 2);
    std::vector<HostChar> name(kNameUnits, 0);
    std::memcpy(name.data(), variable.data() + variableLayout.name(), kNameUnits * kUnit);
    host.SetNumber(refField, realRef);
    host.SetText(nameField, testext::FromHost(name.data() + 1, name[0]));
    host.SetNumber(typeField, type);
  } else {
    host.SetNumber(refField, -1);
  }

  const FieldRecordLayout fieldLayout{kUnit};
  std::vector<uint8_t> field(fieldLayout.size(), 0);
  const int16_t describe = kFieldDescribe;
  std::memcpy(field.data() + fieldLayout.reference(), &ref, 2);
  std::memcpy(field.data() + fieldLayout.op(), &describe, 2);
  host.Call(kDescribeField, field.data());
  int16_t status = 0;
  int16_t type = 0;
  std::memcpy(&status, field.data() + fieldLayout.status(), 2);
  std::memcpy(&type, field.data() + fieldLayout.type(), 2);
  host.SetReturn(status == 1 ? type : -1);
}

// Describes parameter 1.
void Describe(const HostAccess& host) { DescribeInto(host, P1, P2, P3, P4); }

// Describes the reference given as a number in parameter 1.
void DescribeRef(const HostAccess& host) { DescribeInto(host, static_cast<int16_t>(host.GetInt(P1)), P2, P3, P4); }

// NamedPointer with the op of parameter 2 on the name of parameter 1; the
// pointer is the number in parameter 3 (set) or goes to parameter 3 (get).
// Returns the status.
void Named(const HostAccess& host) {
  const FieldRecordLayout layout{kUnit};
  std::vector<uint8_t> record(layout.size(), 0);
  std::vector<HostChar> name = testext::ToHostName(host.GetText(P1));
  std::memcpy(record.data(), name.data(), name.size() * kUnit);
  const auto op = static_cast<int16_t>(host.GetInt(P2));
  std::memcpy(record.data() + layout.op(), &op, 2);
  if (op == kFieldSet) {
    void* pointer = reinterpret_cast<void*>(static_cast<intptr_t>(host.GetNumber(P3)));
    std::memcpy(record.data() + layout.pointer(), &pointer, sizeof pointer);
  }
  host.Call(kNamedPointer, record.data());
  if (op == kFieldGet) {
    void* pointer = nullptr;
    std::memcpy(&pointer, record.data() + layout.pointer(), sizeof pointer);
    host.SetNumber(P3, static_cast<double>(reinterpret_cast<intptr_t>(pointer)));
  }
  int16_t status = 0;
  std::memcpy(&status, record.data() + layout.status(), 2);
  host.SetReturn(status);
}

// GetFieldData of parameter 1 (offset, length) as hex text into parameter 4.
void FieldData(const HostAccess& host) {
  const int32_t length = host.GetInt(P3);
  std::vector<uint8_t> buffer(static_cast<size_t>(length > 0 ? length : 0), 0xEE);
  FieldDataRequest request{P1, 2, host.GetInt(P2), length, buffer.data()};
  host.SetReturn(host.Call(kGetFieldData, &request));
  std::string hex;
  char digits[3];
  for (uint8_t b : buffer) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  host.SetText(P4, testext::Widen(hex));
}

// How parameter 1 travels as a block: binary when the host says it stands
// for a binary variable, host text otherwise.
struct BlockKind {
  bool binary;
  intptr_t kind;
  size_t unit;
};
BlockKind BlockKindOfP1(const HostAccess& host) {
  int16_t target = 0;
  host.Call(kGetValue, P1, kFieldOfParam, 2, &target);
  const bool binary = target < 0;
  return {binary, binary ? kBinaryBlock : kTextBlock, binary ? 1 : kUnit};
}

// Reads parameter 1 as a block (binary when the host says the parameter
// stands for a binary variable, text otherwise), appends parameter 2's text
// and writes the block back. The first read goes into a fresh block, the
// second into a too-small one the host must resize; both must agree. Returns
// the length read, or -1 when the two reads differ.
void BlockAppend(const HostAccess& host) {
  const auto [binary, kind, unit] = BlockKindOfP1(host);

  plat::BlockHandle fresh = nullptr;
  host.Call(kGetValue, P1, kind, 0, &fresh);
  plat::BlockHandle reused = plat::AllocBlock(1);
  host.Call(kGetValue, P1, kind, 0, &reused);
  if (fresh == nullptr || reused == nullptr) {
    host.SetReturn(-2);
    plat::FreeBlock(fresh);
    plat::FreeBlock(reused);
    return;
  }
  int32_t length = 0;
  std::memcpy(&length, plat::LockBlock(fresh), 4);
  plat::UnlockBlock(fresh);
  const bool same = plat::BlockSize(fresh) >= 4 + length * unit && plat::BlockSize(reused) >= 4 + length * unit &&
                    std::memcmp(plat::LockBlock(fresh), plat::LockBlock(reused), 4 + length * unit) == 0;
  plat::UnlockBlock(fresh);
  plat::UnlockBlock(reused);
  plat::FreeBlock(reused);

  const Text suffix = host.GetText(P2);
  const size_t total = static_cast<size_t>(length) + suffix.size();
  plat::BlockHandle grown = plat::ReAllocBlock(fresh, 4 + total * unit);
  if (grown == nullptr) {
    plat::FreeBlock(fresh);
    host.SetReturn(-2);
    return;
  }
  auto* data = static_cast<uint8_t*>(plat::LockBlock(grown));
  for (size_t i = 0; i < suffix.size(); ++i) {
    const size_t at = 4 + (static_cast<size_t>(length) + i) * unit;
    if (binary) {
      data[at] = static_cast<uint8_t>(suffix[i]);
    } else {
      const auto c = static_cast<HostChar>(suffix[i]);
      std::memcpy(data + at, &c, kUnit);
    }
  }
  const auto newLength = static_cast<int32_t>(total);
  std::memcpy(data, &newLength, 4);
  plat::UnlockBlock(grown);
  host.Call(kSetValue, P1, kind, &grown);
  plat::FreeBlock(grown);  // the caller keeps and frees its block
  host.SetReturn(same ? length : -1);
}

// Reads parameter 1 as a block (as BlockAppend does) twice: into a fresh
// block and into one of parameter 2's size filled with 0xEE, larger or
// smaller than the value needs. Returns the second block's size when both
// reads agree byte for byte and the block holds exactly the value (length
// word, characters and, for text, one NUL character); -1 otherwise.
void ReadBlockInto(const HostAccess& host) {
  const auto [binary, kind, unit] = BlockKindOfP1(host);

  plat::BlockHandle fresh = nullptr;
  host.Call(kGetValue, P1, kind, 0, &fresh);
  const auto size = static_cast<size_t>(host.GetInt(P2));
  plat::BlockHandle given = plat::AllocBlock(size);
  if (given != nullptr && size > 0) {
    std::memset(plat::LockBlock(given), 0xEE, size);
    plat::UnlockBlock(given);
  }
  host.Call(kGetValue, P1, kind, 0, &given);
  int32_t result = -1;
  if (fresh != nullptr && given != nullptr) {
    int32_t length = 0;
    std::memcpy(&length, plat::LockBlock(fresh), 4);
    plat::UnlockBlock(fresh);
    const size_t expected = 4 + static_cast<size_t>(length) * unit + (binary ? 0 : unit);
    const bool exact = plat::BlockSize(fresh) == expected && plat::BlockSize(given) == expected;
    const bool same = exact && std::memcmp(plat::LockBlock(fresh), plat::LockBlock(given), expected) == 0;
    if (exact) {
      plat::UnlockBlock(fresh);
      plat::UnlockBlock(given);
    }
    if (same) result = static_cast<int32_t>(expected);
  }
  plat::FreeBlock(fresh);
  plat::FreeBlock(given);
  host.SetReturn(result);
}

// Posts the message named by parameter 1 with parameters 2 and 3; returns
// its id.
void Post(const HostAccess& host) {
  const uint32_t id = plat::RegisterMessage(testext::Narrow(host.GetText(P1)).c_str());
  plat::PostWindowMessage(hostWindow.load(), id, static_cast<uintptr_t>(host.GetInt(P2)), host.GetInt(P3));
  host.SetReturn(id);
}

// Starts `threads` threads that post `perThread` messages each, all at
// once: first parameter the thread's index, second its sequence number.
// Returns the message id once every thread has posted.
void PostFromThreads(const HostAccess& host) {
  const uint32_t id = plat::RegisterMessage(testext::Narrow(host.GetText(P1)).c_str());
  const int32_t threads = host.GetInt(P2);
  const int32_t perThread = host.GetInt(P3);
  std::latch start(threads);
  std::vector<std::thread> posters;
  for (int32_t index = 0; index < threads; ++index) {
    posters.emplace_back([&start, id, index, perThread] {
      start.arrive_and_wait();
      for (int32_t sequence = 0; sequence < perThread; ++sequence) {
        plat::PostWindowMessage(hostWindow.load(), id, static_cast<uintptr_t>(index), sequence);
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  host.SetReturn(id);
}

void CallProc(const HostAccess& host) { host.CallProcedure(host.GetText(P1)); }

// The time of day parameter 1 stands for, into parameters 2 and 3.
void Time(const HostAccess& host) {
  int16_t time[3] = {-1, -1, -1};
  host.Call(kGetValue, P1, kTime, 0, time);
  host.SetNumber(P2, time[0]);
  host.SetNumber(P3, time[1]);
}

// Text length and binary length of parameter 1 into parameters 2 and 3.
void Lengths(const HostAccess& host) {
  int32_t text = -1;
  int32_t binary = -1;
  host.Call(kGetValue, P1, kTextLength, 0, &text);
  host.Call(kGetValue, P1, kBinaryLength, 0, &binary);
  host.SetNumber(P2, text);
  host.SetNumber(P3, binary);
}

// Returns the reference parameter 1 stands for (kind 240).
void Ref(const HostAccess& host) {
  int16_t ref = 0;
  host.Call(kGetValue, P1, kFieldOfParam, 2, &ref);
  host.SetReturn(ref);
}

// Writes to parameter 1 through every read-only kind.
void WriteReadOnly(const HostAccess& host) {
  int32_t length = 99;
  int16_t time[3] = {1, 2, 0};
  int16_t ref = 1;
  host.Call(kSetValue, P1, kTextLength, &length);
  host.Call(kSetValue, P1, kTime, time);
  host.Call(kSetValue, P1, kBinaryLength, &length);
  host.Call(kSetValue, P1, kFieldOfParam, &ref);
}

// Returns 1 when the host gives a request record during a command call.
void HasRequest(const HostAccess& host) {
  void* record = &hostWindow;  // anything but null, to see the host clear it
  host.Call(kGetRequestRecord, &record);
  host.SetReturn(record != nullptr ? 1 : 0);
}

// What the host answers where the protocol promises nothing, as text into
// parameter 2: "results" the results of three equal reads of parameter 1
// as a block, "tail" what the block holds behind the value (none, zero or
// poison: bytes that are all non-zero), "nothing" whether reads of a
// reference that names nothing left the buffers as they were (kept or
// changed), "time" the unread third words of three reads of parameter 1 as
// a time.
void Unpromised(const HostAccess& host) {
  const auto [binary, kind, unit] = BlockKindOfP1(host);
  std::string report = "results";
  plat::BlockHandle block = nullptr;
  for (int i = 0; i < 3; ++i) {
    plat::FreeBlock(block);
    block = nullptr;
    report += " " + std::to_string(host.Call(kGetValue, P1, kind, 0, &block));
  }
  std::string tail = "missing";
  if (block != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(plat::LockBlock(block));
    int32_t length = 0;
    std::memcpy(&length, bytes, 4);
    const size_t end = 4 + static_cast<size_t>(length) * unit;
    const size_t size = plat::BlockSize(block);
    tail = size == end ? "none" : "poison";
    for (size_t i = end; i < size; ++i)
      if (bytes[i] == 0) tail = "zero";
    plat::UnlockBlock(block);
    plat::FreeBlock(block);
  }
  report += ";tail " + tail;
  constexpr int16_t kNoField = 19999;
  int32_t length = -7;
  double number = 42.5;
  int16_t ref = -3;
  HostChar text[2] = {HostChar('x'), 0};
  host.Call(kGetValue, kNoField, kTextLength, 0, &length);
  host.Call(kGetNumber, kNoField, &number);
  host.Call(kGetValue, kNoField, kFieldOfParam, 2, &ref);
  host.Call(kGetValue, kNoField, kText, 1, text);
  const bool kept = length == -7 && number == 42.5 && ref == -3 && text[0] == HostChar('x');
  report += std::string(";nothing ") + (kept ? "kept" : "changed");
  report += ";time";
  for (int i = 0; i < 3; ++i) {
    int16_t time[3] = {0, 0, 0};
    host.Call(kGetValue, P1, kTime, 0, time);
    report += " " + std::to_string(time[2]);
  }
  Text wide;
  for (char c : report) wide += static_cast<char32_t>(c);
  host.SetText(P2, wide);
}

void CommandNumber(const HostAccess& host) {
  int32_t number = 0;
  host.Call(kGetCommandNumber, &number);
  host.SetReturn(number);
}

// FindField of parameter 1's text from a thread of the library; returns the
// callback's answer.
void CallbackFromThread(const HostAccess& host) {
  std::vector<HostChar> name = testext::ToHost(host.GetText(P1));
  int32_t answer = 0;
  std::thread caller([&] { answer = host.Call(kFindField, name.data()); });
  caller.join();
  host.SetReturn(answer);
}

// A message box with parameter 1 as text and parameter 2 as caption.
void MessageBox(const HostAccess& host) {
  auto utf16 = [](const Text& text) {
    std::u16string out;
    for (char32_t c : text) out += static_cast<char16_t>(c);
    return out;
  };
  plat::ShowMessageBox(hostWindow.load(), utf16(host.GetText(P1)), utf16(host.GetText(P2)));
}

}  // namespace

// ---- the command table ----------------------------------------------------------

// X(number, description, handler): string 49 + number describes the command.
#define TEST_COMMANDS(X)                                                                    \
  X(1, u"Test.Echo(source, targetFld):00000001", Echo)                                      \
  X(2, u"Test.Double(numberFld):00000002", Double)                                          \
  X(3, u"Test.SetReturn(value):00000003", SetReturn)                                        \
  X(4, u"Test.ParamCount([params...]):00000004", ParamCount)                                \
  X(5, u"Test.WriteLibraryText(targetFld):00000005", WriteLibraryText)                      \
  X(6, u"Test.FillList(listFld, rows):00000006", FillList)                                  \
  X(7, u"Test.ListDefinition(listFld, definitionFld):00000007", ListDefinition)             \
  X(8, u"Test.ListOp(listFld, op, n):00000008", ListOp)                                     \
  X(9, u"Test.CellText(listFld, row, 'column', textFld):00000009", CellText)                \
  X(10, u"Test.SetCell(listFld, row, 'column', text):00000010", SetCell)                    \
  X(11, u"Test.Describe(param, refFld, nameFld, typeFld):00000011", Describe)               \
  X(12, u"Test.DescribeRef(ref, refFld, nameFld, typeFld):00000012", DescribeRef)           \
  X(13, u"Test.Named(name, op, pointerFld):00000013", Named)                                \
  X(14, u"Test.FieldData(source, offset, length, hexFld):00000014", FieldData)              \
  X(15, u"Test.BlockAppend(dataFld, suffix):00000015", BlockAppend)                         \
  X(16, u"Test.Post(messageName, first, second):00000016", Post)                            \
  X(17, u"Test.PostFromThreads(messageName, threads, perThread):00000017", PostFromThreads) \
  X(18, u"Test.CallProc(procedureName):00000018", CallProc)                                 \
  X(19, u"Test.Time(param, hourFld, minuteFld):00000019", Time)                             \
  X(20, u"Test.Lengths(param, textLengthFld, binaryLengthFld):00000020", Lengths)           \
  X(21, u"Test.Ref(param):00000021", Ref)                                                   \
  X(22, u"Test.WriteReadOnly(targetFld):00000022", WriteReadOnly)                           \
  X(23, u"Test.HasRequest():00000023", HasRequest)                                          \
  X(24, u"Test.CommandNumber():00000024", CommandNumber)                                    \
  X(25, u"Test.CallbackFromThread(name):00000025", CallbackFromThread)                      \
  X(26, u"Test.MessageBox(text, caption):00000026", MessageBox)                             \
  X(27, u"Test.ReadBlockInto(dataFld, blockSize):00000027", ReadBlockInto)                  \
  X(28, u"Test.Unpromised(source, reportFld):00000028", Unpromised)

namespace {

struct Command {
  int32_t number;
  const char16_t* description;
  void (*run)(const HostAccess& host);
};

#define AS_COMMAND(number, description, run) {number, description, run},
constexpr Command kCommands[] = {TEST_COMMANDS(AS_COMMAND)};
#undef AS_COMMAND

#define AS_STRING(number, description, run) {49 + number, description},
constexpr plat::StringResource kStrings[] = {TEST_COMMANDS(AS_STRING)};
#undef AS_STRING

#ifdef SOCKWELL_UNICODE
constexpr char kKind[kKindResourceSize] = "UCMD2";
#else
constexpr char kKind[kKindResourceSize] = "7CMD2";
#endif
constexpr plat::DataResource kData[] = {{kKindResource, kKind, sizeof kKind}};

const Command* FindCommand(int32_t number) {
  for (const Command& command : kCommands) {
    if (command.number == number) return &command;
  }
  return nullptr;
}

int32_t CommandNumberOf(const HostAccess& host) {
  int32_t number = 0;
  host.Call(kGetCommandNumber, &number);
  return number;
}

// Help requests: selector 5 the parameter line of the description, 6 the
// return line. A record the host did not zero is answered with a complaint
// the tests will see.
void Help(const HostAccess& host) {
  void* record = nullptr;
  host.Call(kGetRequestRecord, &record);
  if (record == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(record);
  int16_t selector = 0;
  std::memcpy(&selector, bytes + RequestRecordLayout::selector, 2);
  bool zeroed = true;
  for (size_t i = 0; i < RequestRecordLayout::size; ++i) {
    if (i != RequestRecordLayout::selector && i != RequestRecordLayout::selector + 1 &&
        i != RequestRecordLayout::cleared && bytes[i] != 0) {
      zeroed = false;
    }
  }
  Text answer;
  if (!zeroed) {
    answer = U"record not zeroed";
  } else if (selector == kHelpParameters) {
    const Command* command = FindCommand(CommandNumberOf(host));
    if (command == nullptr) return;
    std::u16string description = command->description;
    description = description.substr(0, description.find(u':'));
    const size_t open = description.find(u'(');
    answer = U"Parms: ";
    if (open != std::u16string::npos) {
      for (char16_t c : description.substr(open)) answer += c;
    }
  } else if (selector == kHelpReturn) {
    answer = U"Return Code :";
  } else {
    return;
  }
  const auto length = static_cast<int32_t>(answer.size());
  if (testext::kUnit == 4) {
    std::memcpy(bytes + RequestRecordLayout::answerLength, &length, 4);
    for (size_t i = 0; i < answer.size(); ++i) {
      const auto c = static_cast<uint32_t>(answer[i]);
      std::memcpy(bytes + RequestRecordLayout::answerText32 + 4 * i, &c, 4);
    }
  } else {
    bytes[RequestRecordLayout::answerLength] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < answer.size(); ++i)
      bytes[RequestRecordLayout::answerText8 + i] = static_cast<uint8_t>(answer[i]);
  }
  bytes[RequestRecordLayout::cleared] = 0;
}

void Flag(const HostAccess& host) {
  void* record = nullptr;
  host.Call(kGetRequestRecord, &record);
  if (record == nullptr) return;
  const int16_t flag = 1;
  std::memcpy(static_cast<uint8_t*>(record) + RequestRecordLayout::flag, &flag, 2);
}

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

HOST_ENTRY void AboutSockwell(intptr_t message, intptr_t, intptr_t window, intptr_t, intptr_t,
                              hostapi::HostCallback callback) {
  hostWindow.store(window);
  const HostAccess host(callback);
  switch (static_cast<int16_t>(message)) {
    case kMessageLoad:
      host.CallProcedure(U"CommandsLoaded");
      break;
    case kMessageCall:
      if (const Command* command = FindCommand(CommandNumberOf(host))) command->run(host);
      break;
    case kMessageUnload:
      host.CallProcedure(U"CommandsUnloaded");
      break;
    case kMessageHelp:
      Help(host);
      break;
    case kMessageFlag:
      Flag(host);
      break;
    default:
      break;
  }
}
