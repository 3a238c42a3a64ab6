// libFuzzer target: property-list text from outside, as a payload arrives.
// Whatever is read must also write back and read again. And the check that
// guards the parser must agree with it: for text it lets through that
// libplist reads, the deepest level it counted is the deepest level of the
// tree libplist built (a text that hides its nesting from the check shows
// up here long before it is deep enough to overflow the stack).
#include <plist/plist.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "discovery-runtime/cf_api.h"
#include "discovery-runtime/core/plist_guard.h"

namespace {

// Levels of arrays and dictionaries in libplist's tree; the walk gives up
// (and reports that many) past `cap` levels.
size_t TreeDepth(plist_t node, size_t cap) {
  if (cap == 0) return 0;
  size_t deepest = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_ARRAY:
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
        deepest = std::max(deepest, TreeDepth(plist_array_get_item(node, i), cap - 1));
      return deepest + 1;
    case PLIST_DICT: {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (key == nullptr) break;
        std::free(key);
        deepest = std::max(deepest, TreeDepth(value, cap - 1));
      }
      std::free(iter);
      return deepest + 1;
    }
    case PLIST_UID:
      return 1;  // a root dictionary of one CF$UID number, turned into a UID
    default:
      return 0;
  }
}

void CheckAgreesWithParser(const uint8_t* bytes, size_t length) {
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  cfrt::PlistTextCheck check = cfrt::CheckPlistText(text);
  if (check.refusal != nullptr) return;
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  if (root == nullptr) return;
  size_t depth = TreeDepth(root, 4096);
  plist_free(root);
  if (depth != check.deepest) {
    std::fprintf(stderr, "the check counted %zu levels, libplist built %zu\n", check.deepest, depth);
    std::abort();
  }
}

void RoundTrip(const uint8_t* bytes, size_t length) {
  CFDataRef data = CFDataCreateWithBytesNoCopy(nullptr, bytes, static_cast<CFIndex>(length), kCFAllocatorNull);
  CFStringRef error = nullptr;
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, data, 0, &error);
  if (error != nullptr) CFRelease(error);
  if (list != nullptr) {
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, list);
    if (xml != nullptr) {
      CFPropertyListRef again = CFPropertyListCreateFromXMLData(nullptr, xml, 0, nullptr);
      if (again != nullptr) CFRelease(again);
      CFRelease(xml);
    }
    CFRelease(list);
  }
  CFRelease(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  CheckAgreesWithParser(bytes, length);
  RoundTrip(bytes, length);
  return 0;
}
