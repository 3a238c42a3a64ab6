// BuildPayload with ListToRows and HeaderToDictionary; ParsePayload with
// RowsToList and DictionaryToHeader.
#include "discovery/payload_convert.h"

#include <algorithm>
#include <limits>

namespace discovery {

namespace {

using frame::kBadParameter;
using frame::kDone;
using frame::kNoMemory;
using frame::ReturnCode;

// The kinds of object a parsed property list is checked against. The
// runtime names no type-id function for arrays and dictionaries, so their
// ids are taken from an empty one of each made here.
struct TypeIds {
  CFTypeID string = 0;
  CFTypeID data = 0;
  CFTypeID array = 0;
  CFTypeID dictionary = 0;
};

bool LearnTypeIds(const DiscoveryEntryPoints& cf, TypeIds* ids) {
  CfObject array(cf, cf.CFArrayCreateMutable(nullptr, 0, nullptr));
  CfObject dictionary(cf, cf.CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
  if (!array || !dictionary) return false;
  ids->string = cf.CFStringGetTypeID();
  ids->data = cf.CFDataGetTypeID();
  ids->array = cf.CFGetTypeID(array.get());
  ids->dictionary = cf.CFGetTypeID(dictionary.get());
  return true;
}

bool Is(const DiscoveryEntryPoints& cf, CFTypeRef object, CFTypeID type) {
  return object != nullptr && cf.CFGetTypeID(object) == type;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x7F; });
}

// A string of text known to be ASCII: none only when memory ran out.
CFStringRef AsciiString(const DiscoveryEntryPoints& cf, const char* text) {
  return cf.CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
}

// A count from the runtime as a row count of the host.
int32_t RowsOf(CFIndex count) {
  return static_cast<int32_t>(std::clamp<CFIndex>(count, 0, std::numeric_limits<int32_t>::max()));
}

// The ASCII text of a string: the runtime's own when it has it, else copied
// into `area`.
CellText StringText(const DiscoveryEntryPoints& cf, CFStringRef string, TextArea& area, const char** text) {
  if (const char* own = cf.CFStringGetCStringPtr(string, kCFStringEncodingASCII)) {
    *text = own;
    return CellText::kRead;
  }
  // An ASCII text has one byte for each unit of the string.
  const CFIndex length = std::max<CFIndex>(cf.CFStringGetLength(string), 0);
  char* buffer = area.For(static_cast<uint64_t>(length));
  if (!buffer) return CellText::kNoMemory;
  if (!cf.CFStringGetCString(string, buffer, static_cast<CFIndex>(area.capacity()), kCFStringEncodingASCII))
    return CellText::kNotAscii;
  *text = buffer;
  return CellText::kRead;
}

// ---- host lists to the payload ------------------------------------------------

ReturnCode ListToRows(const DiscoveryEntryPoints& cf, PayloadSource& list, CfObject* out) {
  const int32_t n = std::max(list.RowCount(), 0);
  const int columns = std::max(list.ColumnCount(), 0);
  CfObject rows(cf, cf.CFArrayCreateMutable(nullptr, n, cf.kCFTypeArrayCallBacks()));
  if (!rows) return kNoMemory;
  for (int32_t r = 1; r <= n; ++r) {
    CfObject row(cf, cf.CFArrayCreateMutable(nullptr, columns, cf.kCFTypeArrayCallBacks()));
    if (!row) return kNoMemory;
    for (int c = 0; c < columns; ++c) {
      CfObject value(cf);
      if (list.IsBinaryColumn(c)) {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (!list.Bytes(r, c, &bytes, &length)) return kNoMemory;
        value.reset(cf.CFDataCreate(nullptr, bytes, static_cast<CFIndex>(length)));
        if (!value) return kNoMemory;
      } else {
        const char* text = nullptr;
        const CellText read = list.Text(r, c, TextRole::kCell, &text);
        if (read == CellText::kNoMemory) return kNoMemory;
        // A text that cannot become a string is left out of the row: the
        // row is one value shorter and the later cells move forward.
        if (read == CellText::kNotAscii) continue;
        value.reset(AsciiString(cf, text));
        if (!value) return kNoMemory;
      }
      cf.CFArrayAppendValue(row.as<CFMutableArrayRef>(), value.get());
    }
    cf.CFArrayAppendValue(rows.as<CFMutableArrayRef>(), row.get());
  }
  out->reset(rows.release());
  return kDone;
}

ReturnCode HeaderToDictionary(const DiscoveryEntryPoints& cf, PayloadSource& header, CfObject* out) {
  const int32_t n = std::max(header.RowCount(), 0);
  // One entry per header row and one for the rows.
  CfObject dictionary(cf, cf.CFDictionaryCreateMutable(nullptr, CFIndex{n} + 1, cf.kCFTypeDictionaryKeyCallBacks(),
                                                       cf.kCFTypeDictionaryValueCallBacks()));
  if (!dictionary) return kNoMemory;
  std::string generatedKey;
  for (int32_t r = 1; r <= n; ++r) {
    const char* key = nullptr;
    const char* value = nullptr;
    CellText read = header.Text(r, 0, TextRole::kHeaderKey, &key);
    if (read == CellText::kNoMemory) return kNoMemory;
    if (read == CellText::kNotAscii) continue;  // the row is left out
    if (!key[0]) {
      generatedKey = HeaderKeyName(r);
      key = generatedKey.c_str();
    }
    read = header.Text(r, 1, TextRole::kHeaderValue, &value);
    if (read == CellText::kNoMemory) return kNoMemory;
    if (read == CellText::kNotAscii) continue;
    CfObject keyString(cf, AsciiString(cf, key));
    CfObject valueString(cf, AsciiString(cf, value));
    if (!keyString || !valueString) return kNoMemory;
    // A key already present keeps its first value.
    cf.CFDictionaryAddValue(dictionary.as<CFMutableDictionaryRef>(), keyString.get(), valueString.get());
  }
  out->reset(dictionary.release());
  return kDone;
}

// ---- the payload to host lists ------------------------------------------------

ReturnCode RowsToList(const DiscoveryEntryPoints& cf, const TypeIds& types, CFArrayRef rows, PayloadSink& list,
                      TextArea& strings) {
  list.Clear();
  const int32_t n = RowsOf(cf.CFArrayGetCount(rows));
  list.SetRowCount(n);
  const int columns = std::max(list.ColumnCount(), 0);
  for (int32_t r = 0; r < n; ++r) {
    const auto row = static_cast<CFArrayRef>(cf.CFArrayGetValueAtIndex(rows, r));
    // A row that is not an array leaves its cells empty, and so does a row
    // shorter than the list for the cells beyond it.
    if (!Is(cf, row, types.array)) continue;
    const CFIndex values = std::min<CFIndex>(cf.CFArrayGetCount(row), columns);
    for (CFIndex c = 0; c < values; ++c) {
      const CFTypeRef value = cf.CFArrayGetValueAtIndex(row, c);
      if (!value) continue;
      const int column = static_cast<int>(c);
      const CFTypeID type = cf.CFGetTypeID(value);
      if (type == types.data) {
        const auto data = static_cast<CFDataRef>(value);
        const CFIndex length = std::max<CFIndex>(cf.CFDataGetLength(data), 0);
        if (!list.SetBytes(r + 1, column, cf.CFDataGetBytePtr(data), static_cast<size_t>(length))) return kNoMemory;
      } else if (type == types.string) {
        const char* text = nullptr;
        const CellText read = StringText(cf, static_cast<CFStringRef>(value), strings, &text);
        if (read == CellText::kNoMemory) return kNoMemory;
        list.SetText(r + 1, column, read == CellText::kRead ? text : "");
      } else {
        list.SetText(r + 1, column, kNotAString);
      }
    }
  }
  return kDone;
}

ReturnCode DictionaryToHeader(const DiscoveryEntryPoints& cf, const TypeIds& types, CFDictionaryRef root,
                              CFStringRef listKey, PayloadSink& header) {
  HeapBuffer keyBuffer;
  if (!keyBuffer.Allocate(kStringBufferSize)) return kNoMemory;
  // Keys and values of up to kStringBufferChars characters are read into
  // the key buffer, longer ones into a heap buffer of their own.
  TextArea texts(keyBuffer.data(), kStringBufferChars + 1);
  header.Clear();
  const CFIndex n = cf.CFDictionaryGetCount(root);
  if (n < 0 || static_cast<size_t>(n) > kMaxHeaderEntries) return kDone;
  const void* keys[kMaxHeaderEntries] = {};
  if (n > 0) cf.CFDictionaryGetKeysAndValues(root, keys, nullptr);
  // Every entry but the rows' is a header row; the list gets exactly the
  // rows written, whether or not the rows' entry is there.
  auto isHeaderKey = [&](const void* key) {
    return Is(cf, key, types.string) &&
           cf.CFStringCompare(static_cast<CFStringRef>(key), listKey, 0) != kCFCompareEqualTo;
  };
  const int32_t rows = static_cast<int32_t>(std::count_if(keys, keys + n, isHeaderKey));
  header.SetRowCount(rows);
  int32_t row = 0;
  for (CFIndex i = 0; i < n; ++i) {
    if (!isHeaderKey(keys[i])) continue;
    ++row;
    const auto key = static_cast<CFStringRef>(keys[i]);
    const char* text = nullptr;
    CellText read = StringText(cf, key, texts, &text);
    if (read == CellText::kNoMemory) return kNoMemory;
    if (read == CellText::kRead) header.SetText(row, 0, text);
    const CFTypeRef value = cf.CFDictionaryGetValue(root, key);
    if (!Is(cf, value, types.string)) {
      header.SetText(row, 1, kNotAString);
      continue;
    }
    read = StringText(cf, static_cast<CFStringRef>(value), texts, &text);
    if (read == CellText::kNoMemory) return kNoMemory;
    if (read == CellText::kRead) header.SetText(row, 1, text);
  }
  return kDone;
}

}  // namespace

ReturnCode BuildPayload(const DiscoveryEntryPoints& cf, PayloadSource& rows, const std::string& key,
                        PayloadSource* header, CfObject* xml) {
  if (!IsAscii(key)) return kBadParameter;
  CfObject listKey(cf, AsciiString(cf, key.c_str()));
  if (!listKey) return kNoMemory;
  CfObject rowsArray(cf);
  if (ReturnCode code = ListToRows(cf, rows, &rowsArray)) return code;
  CfObject dictionary(cf);
  if (header) {
    if (ReturnCode code = HeaderToDictionary(cf, *header, &dictionary)) return code;
  } else {
    dictionary.reset(cf.CFDictionaryCreateMutable(nullptr, 1, cf.kCFTypeDictionaryKeyCallBacks(),
                                                  cf.kCFTypeDictionaryValueCallBacks()));
    if (!dictionary) return kNoMemory;
  }
  // A header row under the same key keeps its value: the rows are then not
  // in the payload.
  cf.CFDictionaryAddValue(dictionary.as<CFMutableDictionaryRef>(), listKey.get(), rowsArray.get());
  xml->reset(cf.CFPropertyListCreateXMLData(nullptr, dictionary.get()));
  return *xml ? kDone : kNoMemory;
}

ReturnCode ParsePayload(const DiscoveryEntryPoints& cf, const uint8_t* bytes, size_t length, const std::string& key,
                        PayloadSink& rows, PayloadSink* header, TextArea& strings) {
  if (!IsAscii(key)) return kBadParameter;
  CfObject listKey(cf, AsciiString(cf, key.c_str()));
  if (!listKey) return kNoMemory;
  TypeIds types;
  if (!LearnTypeIds(cf, &types)) return kNoMemory;
  if (length > static_cast<size_t>(std::numeric_limits<CFIndex>::max())) return kNoMemory;
  CfObject data(cf,
                cf.CFDataCreateWithBytesNoCopy(nullptr, bytes, static_cast<CFIndex>(length), cf.kCFAllocatorNull()));
  if (!data) return kNoMemory;
  CFStringRef errorText = nullptr;
  CfObject root(cf, cf.CFPropertyListCreateFromXMLData(nullptr, data.as<CFDataRef>(), 0, &errorText));
  CfObject error(cf, errorText);  // the reader's reason is ours to release
  // Not a property list, or one whose root is no dictionary: nothing to read.
  if (!Is(cf, root.get(), types.dictionary)) return kDone;
  const auto dictionary = root.as<CFDictionaryRef>();
  const auto keyString = listKey.as<CFStringRef>();
  if (header) {
    if (ReturnCode code = DictionaryToHeader(cf, types, dictionary, keyString, *header)) return code;
  }
  const CFTypeRef value = cf.CFDictionaryGetValue(dictionary, keyString);
  // Rows that are not an array are no rows: the list stays as it was.
  if (!Is(cf, value, types.array)) return kDone;
  return RowsToList(cf, types, static_cast<CFArrayRef>(value), rows, strings);
}

}  // namespace discovery
