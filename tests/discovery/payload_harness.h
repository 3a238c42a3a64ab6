// The payload conversion without the host: the discovery runtime's core
// library loaded by path as the binding loads it, its entry points in a
// table of the binding's type, and lists in memory. Shared by the
// conversion's unit test and its fuzz target.
//
// The table is strict where the runtime is lenient: every call that takes an
// array, a dictionary, a string or a data object checks that it was given
// one (and an index inside the array), as the real libraries, which do not
// check, would otherwise crash or read past the end. It also counts the
// objects made through it and not yet released, and can make the n-th
// creation fail as when memory runs out. The lists are strict
// the same way: a row count below 0, or a cell written outside the rows, is
// a misuse. A misuse goes to the handler the harness is given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/binding.h"
#include "discovery/payload_convert.h"
#include "platform/modules.h"

namespace payloadharness {

using namespace discovery;

// Called with a description of each misuse.
inline void (*onMisuse)(const char* what) = [](const char*) { std::abort(); };

// ---- the runtime -------------------------------------------------------------

struct Runtime {
  DiscoveryEntryPoints real{};    // as the library gives them
  DiscoveryEntryPoints strict{};  // checked calls
  CFTypeID (*arrayTypeId)() = nullptr;
  CFTypeID (*dictionaryTypeId)() = nullptr;
  // Objects made through the strict table: how many so far, and the
  // references made and not yet released (an error text handed out
  // counts as one).
  int64_t creations = 0;
  int64_t live = 0;
  // Counting from when it is set, the n-th object creation fails (only
  // that one); 0: none fails.
  int64_t failCreation = 0;
};

inline Runtime runtime;

inline bool IsA(CFTypeRef object, CFTypeID type) {
  return object != nullptr && runtime.real.CFGetTypeID(object) == type;
}
inline void Require(bool ok, const char* what) {
  if (!ok) onMisuse(what);
}
inline void RequireArray(CFTypeRef a, const char* call) { Require(IsA(a, runtime.arrayTypeId()), call); }
inline void RequireDictionary(CFTypeRef d, const char* call) { Require(IsA(d, runtime.dictionaryTypeId()), call); }
inline void RequireString(CFTypeRef s, const char* call) { Require(IsA(s, runtime.real.CFStringGetTypeID()), call); }
inline void RequireData(CFTypeRef d, const char* call) { Require(IsA(d, runtime.real.CFDataGetTypeID()), call); }

namespace strict {
// Whether this creation may go ahead.
inline bool Create() {
  ++runtime.creations;
  return !(runtime.failCreation > 0 && --runtime.failCreation == 0);
}
template <typename T>
T Made(T ref) {
  if (ref) ++runtime.live;
  return ref;
}
inline void CFRelease(CFTypeRef object) {
  Require(object != nullptr, "CFRelease of nothing");
  --runtime.live;
  runtime.real.CFRelease(object);
}
inline CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef a, CFIndex capacity, const CFArrayCallBacks* callBacks) {
  return Create() ? Made(runtime.real.CFArrayCreateMutable(a, capacity, callBacks)) : nullptr;
}
inline CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef a, CFIndex capacity,
                                                        const CFDictionaryKeyCallBacks* keys,
                                                        const CFDictionaryValueCallBacks* values) {
  return Create() ? Made(runtime.real.CFDictionaryCreateMutable(a, capacity, keys, values)) : nullptr;
}
inline CFStringRef CFStringCreateWithCString(CFAllocatorRef a, const char* text, CFStringEncoding encoding) {
  return Create() ? Made(runtime.real.CFStringCreateWithCString(a, text, encoding)) : nullptr;
}
inline CFDataRef CFDataCreate(CFAllocatorRef a, const UInt8* bytes, CFIndex length) {
  return Create() ? Made(runtime.real.CFDataCreate(a, bytes, length)) : nullptr;
}
inline CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef a, const UInt8* bytes, CFIndex length,
                                             CFAllocatorRef deallocator) {
  return Create() ? Made(runtime.real.CFDataCreateWithBytesNoCopy(a, bytes, length, deallocator)) : nullptr;
}
inline CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef a, CFPropertyListRef list) {
  return Create() ? Made(runtime.real.CFPropertyListCreateXMLData(a, list)) : nullptr;
}
inline CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef a, CFDataRef xml, CFOptionFlags mutability,
                                                         CFStringRef* errorText) {
  if (errorText) *errorText = nullptr;
  if (!Create()) return nullptr;
  CFPropertyListRef list = Made(runtime.real.CFPropertyListCreateFromXMLData(a, xml, mutability, errorText));
  if (errorText) Made(*errorText);
  return list;
}
inline CFIndex CFArrayGetCount(CFArrayRef a) {
  RequireArray(a, "CFArrayGetCount of no array");
  return runtime.real.CFArrayGetCount(a);
}
inline const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex i) {
  RequireArray(a, "CFArrayGetValueAtIndex of no array");
  Require(i >= 0 && i < runtime.real.CFArrayGetCount(a), "CFArrayGetValueAtIndex beyond the array");
  return runtime.real.CFArrayGetValueAtIndex(a, i);
}
inline void CFArrayAppendValue(CFMutableArrayRef a, const void* v) {
  RequireArray(a, "CFArrayAppendValue to no array");
  runtime.real.CFArrayAppendValue(a, v);
}
inline CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
  RequireDictionary(d, "CFDictionaryGetCount of no dictionary");
  return runtime.real.CFDictionaryGetCount(d);
}
inline void CFDictionaryGetKeysAndValues(CFDictionaryRef d, const void** keys, const void** values) {
  RequireDictionary(d, "CFDictionaryGetKeysAndValues of no dictionary");
  runtime.real.CFDictionaryGetKeysAndValues(d, keys, values);
}
inline const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key) {
  RequireDictionary(d, "CFDictionaryGetValue of no dictionary");
  return runtime.real.CFDictionaryGetValue(d, key);
}
inline void CFDictionaryAddValue(CFMutableDictionaryRef d, const void* key, const void* value) {
  RequireDictionary(d, "CFDictionaryAddValue to no dictionary");
  runtime.real.CFDictionaryAddValue(d, key, value);
}
inline Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding encoding) {
  RequireString(s, "CFStringGetCString of no string");
  return runtime.real.CFStringGetCString(s, buffer, size, encoding);
}
inline const char* CFStringGetCStringPtr(CFStringRef s, CFStringEncoding encoding) {
  RequireString(s, "CFStringGetCStringPtr of no string");
  return runtime.real.CFStringGetCStringPtr(s, encoding);
}
inline CFIndex CFStringGetLength(CFStringRef s) {
  RequireString(s, "CFStringGetLength of no string");
  return runtime.real.CFStringGetLength(s);
}
inline CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
  RequireString(a, "CFStringCompare of no string");
  RequireString(b, "CFStringCompare with no string");
  return runtime.real.CFStringCompare(a, b, options);
}
inline const UInt8* CFDataGetBytePtr(CFDataRef d) {
  RequireData(d, "CFDataGetBytePtr of no data");
  return runtime.real.CFDataGetBytePtr(d);
}
inline CFIndex CFDataGetLength(CFDataRef d) {
  RequireData(d, "CFDataGetLength of no data");
  return runtime.real.CFDataGetLength(d);
}
}  // namespace strict

// Loads CoreFoundation.dll from `folder` and fills both tables; false with
// the reason in `why`.
inline bool LoadRuntime(const std::string& folder, std::string* why) {
  const std::string path = folder + "/CoreFoundation.dll";
  plat::ModuleHandle module = plat::LoadResidentModule(path.c_str());
  if (!module) {
    *why = path + ": " + plat::LastModuleError();
    return false;
  }
  bool complete = true;
#define PAYLOAD_FILL_DATA(name)                                 \
  runtime.real.name##Address = plat::FindSymbol(module, #name); \
  complete = complete && runtime.real.name##Address;
#define PAYLOAD_FILL_FUNCTION(name, type)                                                  \
  runtime.real.name = reinterpret_cast<EntryPoint<type>>(plat::FindSymbol(module, #name)); \
  complete = complete && runtime.real.name;
  DISCOVERY_CORE_FOUNDATION_ENTRY_POINTS(PAYLOAD_FILL_DATA, PAYLOAD_FILL_FUNCTION)
#undef PAYLOAD_FILL_DATA
#undef PAYLOAD_FILL_FUNCTION
  runtime.arrayTypeId = reinterpret_cast<CFTypeID (*)()>(plat::FindSymbol(module, "CFArrayGetTypeID"));
  runtime.dictionaryTypeId = reinterpret_cast<CFTypeID (*)()>(plat::FindSymbol(module, "CFDictionaryGetTypeID"));
  if (!complete || !runtime.arrayTypeId || !runtime.dictionaryTypeId) {
    *why = path + ": an entry point is missing";
    return false;
  }
  runtime.strict = runtime.real;
  runtime.strict.CFRelease = strict::CFRelease;
  runtime.strict.CFArrayCreateMutable = strict::CFArrayCreateMutable;
  runtime.strict.CFDictionaryCreateMutable = strict::CFDictionaryCreateMutable;
  runtime.strict.CFStringCreateWithCString = strict::CFStringCreateWithCString;
  runtime.strict.CFDataCreate = strict::CFDataCreate;
  runtime.strict.CFDataCreateWithBytesNoCopy = strict::CFDataCreateWithBytesNoCopy;
  runtime.strict.CFPropertyListCreateXMLData = strict::CFPropertyListCreateXMLData;
  runtime.strict.CFPropertyListCreateFromXMLData = strict::CFPropertyListCreateFromXMLData;
  runtime.strict.CFArrayGetCount = strict::CFArrayGetCount;
  runtime.strict.CFArrayGetValueAtIndex = strict::CFArrayGetValueAtIndex;
  runtime.strict.CFArrayAppendValue = strict::CFArrayAppendValue;
  runtime.strict.CFDictionaryGetCount = strict::CFDictionaryGetCount;
  runtime.strict.CFDictionaryGetKeysAndValues = strict::CFDictionaryGetKeysAndValues;
  runtime.strict.CFDictionaryGetValue = strict::CFDictionaryGetValue;
  runtime.strict.CFDictionaryAddValue = strict::CFDictionaryAddValue;
  runtime.strict.CFStringGetCString = strict::CFStringGetCString;
  runtime.strict.CFStringGetCStringPtr = strict::CFStringGetCStringPtr;
  runtime.strict.CFStringGetLength = strict::CFStringGetLength;
  runtime.strict.CFStringCompare = strict::CFStringCompare;
  runtime.strict.CFDataGetBytePtr = strict::CFDataGetBytePtr;
  runtime.strict.CFDataGetLength = strict::CFDataGetLength;
  return true;
}

// ---- lists in memory -------------------------------------------------------------

struct Cell {
  bool binary = false;
  std::string value;  // text or bytes
};

// A list of `columns` columns (true: binary). Reads give texts and bytes as
// the host gives them; writes keep what the host would keep.
class MemoryList final : public PayloadSource, public PayloadSink {
 public:
  explicit MemoryList(std::vector<bool> binaryColumns) : binary_(std::move(binaryColumns)) {}
  MemoryList(size_t textColumns = 2) : binary_(textColumns, false) {}

  std::vector<std::vector<Cell>> rows;
  // Every row count set, in order.
  std::vector<int32_t> rowCountsSet;
  bool cleared = false;

  // --- PayloadSource
  int32_t RowCount() override { return static_cast<int32_t>(rows.size()); }
  int ColumnCount() override { return static_cast<int>(binary_.size()); }
  bool IsBinaryColumn(int column) override { return binary_.at(static_cast<size_t>(column)); }
  CellText Text(int32_t row, int column, TextRole role, const char** text) override {
    std::string& slot = role == TextRole::kHeaderKey ? key_ : value_;
    slot = At(row, column) ? At(row, column)->value : std::string();
    if (role == TextRole::kHeaderKey && slot.size() > kPayloadKeyMax) slot.resize(kPayloadKeyMax);
    for (unsigned char c : slot)
      if (c > 0x7F) return CellText::kNotAscii;
    *text = slot.c_str();
    return CellText::kRead;
  }
  bool Bytes(int32_t row, int column, const uint8_t** bytes, size_t* length) override {
    bytes_ = At(row, column) ? At(row, column)->value : std::string();
    *bytes = reinterpret_cast<const uint8_t*>(bytes_.data());
    *length = bytes_.size();
    return true;
  }

  // --- PayloadSink
  void Clear() override {
    rows.clear();
    cleared = true;
  }
  void SetRowCount(int32_t count) override {
    rowCountsSet.push_back(count);
    Require(count >= 0, "a row count below 0");
    rows.resize(count < 0 ? 0 : static_cast<size_t>(count), std::vector<Cell>(binary_.size()));
  }
  void SetText(int32_t row, int column, const char* text) override {
    if (Cell* cell = Writable(row, column)) *cell = Cell{false, text};
  }
  bool SetBytes(int32_t row, int column, const uint8_t* bytes, size_t length) override {
    if (Cell* cell = Writable(row, column))
      *cell = Cell{true, std::string(reinterpret_cast<const char*>(bytes), length)};
    return true;
  }

 private:
  Cell* At(int32_t row, int column) {
    if (row < 1 || static_cast<size_t>(row) > rows.size()) return nullptr;
    std::vector<Cell>& cells = rows[static_cast<size_t>(row - 1)];
    return column >= 0 && static_cast<size_t>(column) < cells.size() ? &cells[static_cast<size_t>(column)] : nullptr;
  }
  // A write beyond the columns is ignored, as the host ignores one to a
  // column the list does not have; one beyond the rows is a misuse.
  Cell* Writable(int32_t row, int column) {
    Require(row >= 1 && static_cast<size_t>(row) <= rows.size(), "a cell written outside the rows");
    return At(row, column);
  }

  std::vector<bool> binary_;
  std::string key_, value_, bytes_;
};

}  // namespace payloadharness
