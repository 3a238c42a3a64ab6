// libFuzzer target: property-list text from outside, as a payload arrives.
// Whatever is read must also write back and read again.
#include <cstddef>
#include <cstdint>

#include "discovery-runtime/cf_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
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
  return 0;
}
