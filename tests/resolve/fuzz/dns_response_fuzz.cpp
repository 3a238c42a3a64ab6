// libFuzzer target: any datagram through the response parsers and the name
// decoder. Built by run_fuzz with clang, never by the normal build.
#include <cstddef>
#include <cstdint>

#include "resolve/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resolve::DnsRow question = resolve::QuestionRow("fuzz.test", "A");
  std::vector<resolve::DnsRow> rows = resolve::ParseRecords(data, size, question);
  for (const resolve::DnsRow& row : rows)
    if (row.name.size() > resolve::kMaxNameText) __builtin_trap();
  resolve::ParseMailExchanges(data, size);
  // Names at the first positions, where owner names and pointers sit.
  for (size_t position = 0; position < size && position < 64; ++position) {
    std::string name = resolve::DecodeName(data, size, position);
    if (name.size() > resolve::kMaxNameText) __builtin_trap();
  }
  resolve::DecodeName(data, size, size);
  return 0;
}
