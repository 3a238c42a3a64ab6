// The 16-byte "Q7INF" resource that tells the host what a library is: the
// build's letter ('7' for the 8-bit build, 'U' for the Unicode build), the
// kind's four bytes, then zeros.
#pragma once

#include "hostapi/host_interface.h"

namespace frame {

struct LibraryKind {
  char bytes[hostapi::kKindResourceSize];
};

constexpr LibraryKind MakeLibraryKind(const char (&kind)[5]) {
#ifdef SOCKWELL_UNICODE
  LibraryKind result{{'U'}};
#else
  LibraryKind result{{'7'}};
#endif
  for (int i = 0; i < 4; ++i) result.bytes[1 + i] = kind[i];
  return result;
}

}  // namespace frame
