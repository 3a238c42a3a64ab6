// The query types a caller may name, by the beginning of their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace resolve {

// The type code of a type text: the first table entry whose text begins the
// given one, without regard to case ("mx", "MXfoo" ask for MX; "AAAA" and
// "ANY" begin with "A" and ask for A). No match: nullopt.
std::optional<uint16_t> ParseQueryType(std::string_view text);

}  // namespace resolve
