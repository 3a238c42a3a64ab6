#include "codec/percent.h"

#include <array>

namespace codec {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// What the encoder does with a unit.
enum Action : uint8_t { kCopy, kReturn, kEscape, kPercent };

constexpr std::array<Action, 256> kActions = [] {
  std::array<Action, 256> actions{};
  for (int c = 0; c < 256; ++c) actions[c] = c & 0x80 ? kEscape : kCopy;
  actions['\r'] = kReturn;
  actions[' '] = kEscape;
  actions['&'] = kEscape;
  actions['%'] = kPercent;
  return actions;
}();

template <typename Unit>
Action ActionOf(Unit c) {
  const auto code = static_cast<uint32_t>(c);
  if (code < 256) return kActions[code];
  return code & 0x80 ? kEscape : kCopy;
}

template <typename Unit>
int HexValue(Unit c) {
  return HexDigitValue(static_cast<uint32_t>(c));
}

// A "%" at `i` already begins an escape when two hex digits follow it
// inside the text.
template <typename Unit>
bool BeginsEscape(const Unit* text, size_t n, size_t i) {
  return i + 2 < n && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
}

template <typename Unit>
bool NeedsLineFeed(const Unit* text, size_t n, size_t i) {
  return i + 1 >= n || text[i + 1] != Unit('\n');
}

template <typename Unit>
Unit* PutEscape(Unit* out, uint32_t code) {
  out[0] = Unit('%');
  out[1] = Unit(kDigits[(code >> 4) & 0xF]);
  out[2] = Unit(kDigits[code & 0xF]);
  return out + 3;
}

// The output of a unit that needs no look at its neighbours: the unit
// itself (length 1) or its escape (length 3). Length 0 for CR and "%".
template <typename Unit>
struct Output {
  Unit units[3];
  uint8_t length;
};

template <typename Unit>
constexpr std::array<Output<Unit>, 256> kOutputs = [] {
  std::array<Output<Unit>, 256> outputs{};
  for (unsigned c = 0; c < 256; ++c) {
    Output<Unit>& output = outputs[c];
    switch (kActions[c]) {
      case kCopy:
        output = {{Unit(c), Unit(0), Unit(0)}, 1};
        break;
      case kEscape:
        output = {{Unit('%'), Unit(kDigits[c >> 4]), Unit(kDigits[c & 0xF])}, 3};
        break;
      default:
        output = {{Unit(0), Unit(0), Unit(0)}, 0};
        break;
    }
  }
  return outputs;
}();

template <typename Unit>
Output<Unit> OutputOf(Unit c) {
  const auto code = static_cast<uint32_t>(c);
  if (code < 256) return kOutputs<Unit>[code];
  // Above 255: escaped by its low byte when bit 7 is set, else kept whole.
  if (code & 0x80) return kOutputs<Unit>[code & 0xFF];
  return {{c, Unit(0), Unit(0)}, 1};
}

}  // namespace

template <typename Unit>
uint64_t PercentEncodedLength(const Unit* text, size_t n, bool addLineFeeds) {
  if (n == 1) return addLineFeeds && text[0] == Unit('\r') ? 6 : 3;
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (ActionOf(text[i])) {
      case kCopy:
        length += 1;
        break;
      case kReturn:
        length += addLineFeeds && NeedsLineFeed(text, n, i) ? 2 : 1;
        break;
      case kEscape:
        length += 3;
        break;
      case kPercent:
        length += BeginsEscape(text, n, i) ? 1 : 3;
        break;
    }
  }
  return length;
}

template <typename Unit>
size_t PercentEncodeInPlace(Unit* buffer, size_t capacity, size_t n, bool addLineFeeds) {
  const Unit* text = buffer + (capacity - n);
  Unit* out = buffer;
  if (n == 1) {
    // Read before the first write: the unit may sit where "%xx" goes.
    const Unit c = text[0];
    out = PutEscape(out, static_cast<uint32_t>(c));
    if (addLineFeeds && c == Unit('\r')) {
      out[0] = Unit('%');
      out[1] = Unit('0');
      out[2] = Unit('A');
      out += 3;
    }
    return static_cast<size_t>(out - buffer);
  }
  // Every lookahead (the unit after a CR, the two after a "%") is read
  // before the current unit's output is written, and that output ends at or
  // before the next unread unit, so the text is never overwritten unread.
  // Plain units and escapes take their output from a table and store all
  // three units whatever the length; that is safe while three units of room
  // lie before the next unread unit, which the usual capacity always leaves
  // (and an exact one leaves but near the end).
  for (size_t i = 0; i < n; ++i) {
    const Unit c = text[i];
    const Output<Unit> output = OutputOf(c);
    if (output.length != 0) {
      if (out + 3 <= text + i + 1) {
        out[0] = output.units[0];
        out[1] = output.units[1];
        out[2] = output.units[2];
      } else {
        for (int k = 0; k < output.length; ++k) out[k] = output.units[k];
      }
      out += output.length;
    } else if (c == Unit('\r')) {
      const bool lineFeed = addLineFeeds && NeedsLineFeed(text, n, i);
      *out++ = c;
      if (lineFeed) *out++ = Unit('\n');
    } else if (BeginsEscape(text, n, i)) {  // a "%"
      *out++ = c;
    } else {
      out = PutEscape(out, static_cast<uint32_t>('%'));
    }
  }
  return static_cast<size_t>(out - buffer);
}

template <typename Unit>
size_t PercentDecode(Unit* text, size_t n, size_t split, const PercentRules& before, const PercentRules& after) {
  using Linefeeds = PercentRules::Linefeeds;
  size_t out = 0;
  // The input's previous unit: the output may already have overwritten it.
  bool afterCr = false;
  for (size_t i = 0; i < n; ++i) {
    const PercentRules& rules = i < split ? before : after;
    const Unit c = text[i];
    if (c == Unit('\n') &&
        (rules.linefeeds == Linefeeds::Drop || (rules.linefeeds == Linefeeds::DropAfterCr && afterCr))) {
      afterCr = false;
      continue;
    }
    afterCr = c == Unit('\r');
    if (c == Unit('%') && rules.escapes && BeginsEscape(text, n, i)) {
      text[out++] = Unit(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
      i += 2;
    } else if (c == Unit('+') && rules.plusAsSpace) {
      text[out++] = Unit(' ');
    } else if (c == Unit('&')) {
      text[out++] = Unit(rules.ampersandAs);
    } else {
      text[out++] = c;
    }
  }
  return out;
}

template <typename Unit>
size_t PercentDecodeInPlace(Unit* text, size_t n, bool saveLineFeeds) {
  PercentRules rules;
  rules.linefeeds = saveLineFeeds ? PercentRules::Linefeeds::Keep : PercentRules::Linefeeds::Drop;
  return PercentDecode(text, n, n, rules, rules);
}

template uint64_t PercentEncodedLength<uint8_t>(const uint8_t*, size_t, bool);
template uint64_t PercentEncodedLength<char32_t>(const char32_t*, size_t, bool);
template size_t PercentEncodeInPlace<uint8_t>(uint8_t*, size_t, size_t, bool);
template size_t PercentEncodeInPlace<char32_t>(char32_t*, size_t, size_t, bool);
template size_t PercentDecode<uint8_t>(uint8_t*, size_t, size_t, const PercentRules&, const PercentRules&);
template size_t PercentDecode<char32_t>(char32_t*, size_t, size_t, const PercentRules&, const PercentRules&);
template size_t PercentDecodeInPlace<uint8_t>(uint8_t*, size_t, bool);
template size_t PercentDecodeInPlace<char32_t>(char32_t*, size_t, bool);

}  // namespace codec
