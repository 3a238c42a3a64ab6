// libFuzzer target: a payload text from outside, read as
// TCP.PayloadStringToList reads it (the runtime's property-list reader, then
// the rows and the header into lists), with every object the conversion
// takes from the parsed list checked for its kind and every write checked
// against the lists' rows; what was read must build into a payload again,
// and every object made must be released.
// The runtime's core library comes from the folder in PAYLOAD_FUZZ_RUNTIME.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/discovery/payload_harness.h"

using namespace payloadharness;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("PAYLOAD_FUZZ_RUNTIME");
  std::string why = "PAYLOAD_FUZZ_RUNTIME names no folder";
  if (!folder || !LoadRuntime(folder, &why)) {
    std::fprintf(stderr, "payload_fuzz: %s\n", why.c_str());
    std::abort();
  }
  onMisuse = [](const char* what) {
    std::fprintf(stderr, "payload_fuzz: misuse: %s\n", what);
    std::abort();
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  // A binary column between two text columns, each list with a row of its
  // own that a payload may leave as it is.
  MemoryList rows({false, true, false});
  rows.rows = {{Cell{false, "old"}, Cell{true, "old"}, Cell{false, "old"}}};
  MemoryList header(2);
  header.rows = {{Cell{false, "oldKey"}, Cell{false, "oldValue"}}};
  char fixed[64];
  TextArea strings(fixed, sizeof fixed);
  if (ParsePayload(runtime.strict, bytes, length, "rows", rows, &header, strings) != frame::kDone) std::abort();
  {
    CfObject xml(runtime.strict);
    if (BuildPayload(runtime.strict, rows, "rows", &header, &xml) != frame::kDone) std::abort();
  }
  // Every object made was released again.
  if (runtime.live != 0) {
    std::fprintf(stderr, "payload_fuzz: %lld objects not released\n", static_cast<long long>(runtime.live));
    std::abort();
  }
  return 0;
}
