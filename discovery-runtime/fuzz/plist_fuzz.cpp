// libFuzzer target: property-list text from outside, as a payload arrives.
// Whatever is read must also write back and read again. And the check that
// guards the parser must agree with it: for text it lets through that
// libplist reads, the deepest level it counted is never below the deepest
// level of the tree libplist returns (a text that hides its nesting from the
// check shows up here long before it is deep enough to overflow the stack).
//
// The two depths may differ the other way, and only for one reason: a
// dictionary given a key twice keeps the later value and frees the earlier
// one, subtree and all, while it reads. The check counts the levels libplist
// builds, which is what bounds its recursion (the replaced subtree is freed
// recursively as well), not what survives; following it exactly would mean
// tracking every key as libplist spells it (entities, CDATA, comments
// between parts), which the guard has no use for. The bytes of a key play no
// part: with no key given twice the counts must match whatever the text
// holds. So where every dictionary and array the check counted is still in
// the tree, the depths must be equal; and the tree never holds more of them
// than the check counted (one more would be a tag the check did not see).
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

struct Shape {
  size_t depth = 0;       // levels of arrays and dictionaries
  size_t containers = 0;  // how many arrays and dictionaries
};

// The shape of libplist's tree; the walk gives up (and reports that many
// levels) past `cap` levels.
Shape TreeShape(plist_t node, size_t cap) {
  Shape shape;
  if (cap == 0) return shape;
  auto take = [&](plist_t item) {
    Shape below = TreeShape(item, cap - 1);
    shape.depth = std::max(shape.depth, below.depth);
    shape.containers += below.containers;
  };
  switch (plist_get_node_type(node)) {
    case PLIST_ARRAY:
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) take(plist_array_get_item(node, i));
      break;
    case PLIST_DICT: {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (key == nullptr) break;
        std::free(key);
        take(value);
      }
      std::free(iter);
      break;
    }
    case PLIST_UID:
      break;  // a root dictionary of one CF$UID number, turned into a UID
    default:
      return shape;
  }
  ++shape.depth;
  ++shape.containers;
  return shape;
}

void CheckAgreesWithParser(const uint8_t* bytes, size_t length) {
  std::string_view text(reinterpret_cast<const char*>(bytes), length);
  cfrt::PlistTextCheck check = cfrt::CheckPlistText(text);
  if (check.refusal != nullptr) return;
  plist_t root = nullptr;
  plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
  if (root == nullptr) return;
  Shape tree = TreeShape(root, 4096);
  plist_free(root);
  const bool nothingReplaced = tree.containers == check.containers;
  if (tree.depth > check.deepest || tree.containers > check.containers ||
      (nothingReplaced && tree.depth != check.deepest)) {
    std::fprintf(stderr, "the check counted %zu levels in %zu containers, libplist built %zu levels in %zu\n",
                 check.deepest, check.containers, tree.depth, tree.containers);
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
