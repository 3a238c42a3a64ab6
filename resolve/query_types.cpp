#include "resolve/query_types.h"

namespace resolve {

namespace {

struct QueryType {
  std::string_view prefix;  // compared with the text's first prefix.size() characters
  uint16_t code;
};

// Searched in this order; the first match wins. Only the prefix is
// compared, so "CN" stands for CNAME and "AAAA" finds "A".
constexpr QueryType kQueryTypes[] = {
    {"A", 1},    {"NS", 2},     {"CN", 5},     {"SOA", 6}, {"WKS", 11},
    {"PTR", 12}, {"HINFO", 13}, {"MINFO", 14}, {"MX", 15}, {"TXT", 16},
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool BeginsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<uint16_t> ParseQueryType(std::string_view text) {
  for (const QueryType& type : kQueryTypes)
    if (BeginsWith(text, type.prefix)) return type.code;
  return std::nullopt;
}

}  // namespace resolve
