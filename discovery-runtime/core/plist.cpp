// XML property lists through libplist. Input is outside text: it is held to
// a size and a nesting depth, and a document type with its own declarations
// (entities, an internal subset) or the binary form is refused before the
// parser sees it (plist_guard.h).
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "discovery-runtime/core/internal.h"
#include "discovery-runtime/core/plist_guard.h"
#include "discovery-runtime/core/plist_limits.h"

namespace cfrt {

namespace {

struct PlistNode {
  plist_t node = nullptr;
  ~PlistNode() {
    if (node != nullptr) plist_free(node);
  }
};

CFTypeRef FromPlist(plist_t node, int depth) {
  if (node == nullptr || depth > static_cast<int>(kMaxPlistDepth)) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      if (text == nullptr) return nullptr;
      String* string = StringFromUtf8(text);
      std::free(text);
      return static_cast<Object*>(string);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
      std::free(bytes);
      return data;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      int64_t signedValue = static_cast<int64_t>(value);
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &signedValue);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0 ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      return CFDateCreate(nullptr, static_cast<double>(seconds) + static_cast<double>(micros) / 1e6);
    }
    case PLIST_ARRAY: {
      uint32_t count = plist_array_get_size(node);
      CFMutableArrayRef array = CFArrayCreateMutable(nullptr, count, &kCFTypeArrayCallBacks);
      for (uint32_t i = 0; i < count; ++i) {
        CFTypeRef item = FromPlist(plist_array_get_item(node, i), depth + 1);
        if (item == nullptr) {
          CFRelease(array);
          return nullptr;
        }
        CFArrayAppendValue(array, item);
        CFRelease(item);
      }
      return array;
    }
    case PLIST_DICT: {
      CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
          nullptr, plist_dict_get_size(node), &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      bool ok = iter != nullptr;
      while (ok) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (key == nullptr) break;
        String* keyString = StringFromUtf8(key);
        std::free(key);
        CFTypeRef item = FromPlist(value, depth + 1);
        if (keyString == nullptr || item == nullptr) {
          ok = false;
        } else {
          CFDictionaryAddValue(dictionary, static_cast<Object*>(keyString), item);
        }
        if (keyString != nullptr) keyString->Release();
        if (item != nullptr) CFRelease(item);
      }
      std::free(iter);
      if (!ok) {
        CFRelease(dictionary);
        return nullptr;
      }
      return dictionary;
    }
    default:
      return nullptr;  // keys outside a dictionary, UIDs: not of the XML form
  }
}

plist_t ToPlist(CFTypeRef ref, int depth) {
  Object* object = ObjectOf(ref);
  if (object == nullptr || depth > static_cast<int>(kMaxPlistDepth)) return nullptr;
  switch (object->type()) {
    case kTypeString: {
      std::string text = static_cast<String*>(object)->Utf8();
      return plist_new_string(text.c_str());
    }
    case kTypeData: {
      auto data = static_cast<CFDataRef>(ref);
      return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                            static_cast<uint64_t>(CFDataGetLength(data)));
    }
    case kTypeNumber: {
      auto number = static_cast<CFNumberRef>(ref);
      int64_t integer = 0;
      if (CFNumberGetValue(number, kCFNumberSInt64Type, &integer))
        return plist_new_uint(static_cast<uint64_t>(integer));
      double real = 0;
      CFNumberGetValue(number, kCFNumberFloat64Type, &real);
      return plist_new_real(real);
    }
    case kTypeBoolean:
      return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(ref)));
    case kTypeDate: {
      double at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(ref));
      if (!std::isfinite(at) || std::fabs(at) > 2e9) return nullptr;
      double whole = std::floor(at);
      return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>((at - whole) * 1e6));
    }
    case kTypeArray: {
      auto array = static_cast<CFArrayRef>(ref);
      plist_t node = plist_new_array();
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        plist_t item = ToPlist(CFArrayGetValueAtIndex(array, i), depth + 1);
        if (item == nullptr) {
          plist_free(node);
          return nullptr;
        }
        plist_array_append_item(node, item);
      }
      return node;
    }
    case kTypeDictionary: {
      auto dictionary = static_cast<CFDictionaryRef>(ref);
      CFIndex count = CFDictionaryGetCount(dictionary);
      std::vector<const void*> keys(static_cast<size_t>(count));
      std::vector<const void*> values(static_cast<size_t>(count));
      CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
      plist_t node = plist_new_dict();
      for (CFIndex i = 0; i < count; ++i) {
        auto* key = As<String>(keys[i], kTypeString);
        plist_t item = key != nullptr ? ToPlist(values[i], depth + 1) : nullptr;
        if (item == nullptr) {
          plist_free(node);
          return nullptr;
        }
        plist_dict_set_item(node, key->Utf8().c_str(), item);
      }
      return node;
    }
    default:
      return nullptr;
  }
}

}  // namespace

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xml, CFOptionFlags,
                                                  CFStringRef* errorText) {
  if (errorText != nullptr) *errorText = nullptr;
  auto fail = [errorText](const char* reason) -> CFPropertyListRef {
    if (errorText != nullptr) *errorText = CFStringCreateWithCString(nullptr, reason, kCFStringEncodingASCII);
    return nullptr;
  };
  if (As<Object>(xml, kTypeData) == nullptr) return fail("no data");
  std::string_view text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)),
                        static_cast<size_t>(CFDataGetLength(xml)));
  if (text.empty()) return fail("empty data");
  if (const char* reason = CheckPlistText(text).refusal) return fail(reason);
  PlistNode root;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root.node);
  if (root.node == nullptr) return fail("not an XML property list");
  CFTypeRef list = FromPlist(root.node, 0);
  if (list == nullptr) return fail("the property list holds a value that cannot be read");
  return list;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef list) {
  PlistNode root;
  root.node = ToPlist(list, 0);
  if (root.node == nullptr) return nullptr;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.node, &xml, &length);
  if (xml == nullptr) return nullptr;
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml), length);
  plist_to_xml_free(xml);
  return data;
}

}  // extern "C"
