// The fuzz target's seed corpus through the parsers in the normal build, so
// that the seeds stay valid examples and any crash input added to them
// stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "resolve/dns_message.h"

namespace {

TEST(DnsFuzzSeeds, EverySeedParsesWithinBounds) {
  const std::map<std::string, size_t> expectedRows = {
      {"a_record", 1},  {"mx_records", 2},     {"label_then_pointer", 1}, {"pointer_loop", 1},
      {"cut_short", 1}, {"mixed_sections", 3}, {"short_header", 0},
  };
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RESOLVE_SEED_DIR)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::vector<uint8_t> message((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<resolve::DnsRow> rows =
        resolve::ParseRecords(message.data(), message.size(), resolve::QuestionRow("seed", "A"));
    for (const resolve::DnsRow& row : rows) {
      EXPECT_LE(row.name.size(), resolve::kMaxNameText);
      EXPECT_LE(row.data.size(), message.size());
    }
    auto expected = expectedRows.find(entry.path().filename().string());
    if (expected != expectedRows.end()) {
      EXPECT_EQ(rows.size(), expected->second) << entry.path();
      ++seen;
    }
    resolve::ParseMailExchanges(message.data(), message.size());
    for (size_t position = 0; position <= message.size(); ++position)
      EXPECT_LE(resolve::DecodeName(message.data(), message.size(), position).size(), resolve::kMaxNameText);
  }
  EXPECT_EQ(seen, expectedRows.size());
}

}  // namespace
