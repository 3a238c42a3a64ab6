// The check that property-list text from outside passes before libplist
// parses it. libplist builds the tree without a depth limit and frees it
// recursively (also when it gives up half-way), so nesting deeper than the
// stack allows must be refused here, counted exactly as libplist's XML
// tokeniser nests: whatever it skips (comments, processing instructions,
// document type lines, quoted attribute values, CDATA and comments inside a
// value) hides no tag from this count, and nothing it reads as a tag is
// missed.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfrt {

struct PlistTextCheck {
  // Why the text is refused, or null when it may go to the parser.
  const char* refusal = nullptr;
  // The deepest level of a dictionary or array the parser builds from the
  // text (the root is level 1); meaningful when not refused, and then at
  // most kMaxPlistDepth + 1 (an empty one may sit below the deepest open
  // level). A value that a later one under the same key replaces counts:
  // libplist builds it, then frees it recursively where the later value
  // comes, so the tree it returns may be shallower than this.
  size_t deepest = 0;
  // How many dictionaries and arrays the parser builds from the text,
  // replaced ones included.
  size_t containers = 0;
};

// Walks the text once, the way libplist's XML parser does, and refuses it
// when it is too large, binary, nests deeper than kMaxPlistDepth, holds a
// NUL character, declares anything of its own, or is text the parser would
// reject anyway. Memory: one byte per open element; time: linear.
PlistTextCheck CheckPlistText(std::string_view text);

}  // namespace cfrt
