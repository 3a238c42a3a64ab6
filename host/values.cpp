// Values and how one kind reads as another, as a host language converts:
// numbers print as decimal text, text parses as a number, text and bytes
// meet byte for character. host/README.md has the table.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "host/host_internal.h"

namespace host {

// Builds host values and converts between numbers, text and bytes, with a list reading as empty. A
// Value or Datum is first turned into an Incoming, which is a number or a view of units 1 or 4
// bytes wide, and Assign stores that in a Datum in the form the target kind needs. Readers go the
// other way: UnitsOf views a datum's characters, or prints its number into a scratch string, and
// CopyUnits adjusts the width. Views own nothing, so their source and scratch must outlive them.
// Name comparison and hashing share one ASCII folding so that they agree.
Value Value::Number(double v) {
  Value value;
  value.kind = VariableKind::Number;
  value.number = v;
  return value;
}

Value Value::Text(std::u32string v) {
  Value value;
  value.kind = VariableKind::Character;
  value.text = std::move(v);
  return value;
}

// Each byte becomes the character of the same number, 0xE9 giving U+00E9, so no input can fail.
Value Value::Latin1(const std::string& bytes) { return Text(Utf32FromLatin1(bytes)); }
Value Value::Utf8(const std::string& utf8) { return Text(Utf32FromUtf8(utf8)); }

Value Value::Binary(Bytes v) {
  Value value;
  value.kind = VariableKind::Binary;
  value.bytes = std::move(v);
  return value;
}

Arg Arg::Ref(std::string variable) {
  Arg arg;
  arg.variable = std::move(variable);
  return arg;
}
Arg Arg::Num(double v) {
  Arg arg;
  arg.literal = Value::Number(v);
  return arg;
}
// The bytes are taken as Latin-1, so a UTF-8 pair such as 0xC3 0xA9 would become two characters.
Arg Arg::Text(std::string latin1) {
  Arg arg;
  arg.literal = Value::Latin1(latin1);
  return arg;
}
Arg Arg::Text(std::u32string v) {
  Arg arg;
  arg.literal = Value::Text(std::move(v));
  return arg;
}
Arg Arg::Binary(Bytes v) {
  Arg arg;
  arg.literal = Value::Binary(std::move(v));
  return arg;
}

std::string FormatNumber(double number) {
  if (number == 0) return "0";  // also -0
  // Ample for up to 15 digits with a sign, or for the shortest form of a double, so the error code
  // needs no check.
  char buffer[64];
  std::to_chars_result printed{};
  // Whole numbers that a double holds exactly print without a fraction or
  // exponent; everything else in the shortest form that reads back the same.
  if (std::fabs(number) < 1e15 && number == std::trunc(number)) {
    // The 1e15 bound keeps the cast within long long. Without this branch 100000 would print as
    // 1e+05, the shorter form.
    printed = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(number));
  } else {
    printed = std::to_chars(buffer, buffer + sizeof buffer, number);
  }
  // to_chars writes no terminating NUL, so the length comes from its end pointer.
  return std::string(buffer, printed.ptr);
}

namespace {

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

// The whole text, less surrounding blanks, must be a number; anything else
// reads as 0.
double ParseNumber(const Units& text) {
  // The two ends close in on the number. Blank or empty text leaves first equal to last, an empty
  // range that from_chars refuses, giving 0.
  size_t first = 0;
  size_t last = text.count;
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  // from_chars accepts a leading minus but not a plus.
  if (first < last && text[first] == U'+') ++first;
  // Numbers are short; a long text gets a buffer of its own.
  char local[128];
  std::string heap;
  char* ascii = local;
  if (last - first > sizeof local) {
    heap.resize(last - first);
    ascii = heap.data();
  }
  for (size_t i = first; i < last; ++i) {
    const char32_t c = text[i];
    // Must come before the narrowing cast, which would turn U+0131 into 0x31, the digit 1.
    if (c > 0x7F) return 0;
    ascii[i - first] = static_cast<char>(c);
  }
  double number = 0;
  const char* end = ascii + (last - first);
  auto parsed = std::from_chars(ascii, end, number);
  // A leftover tail counts as failure too, so 12abc reads as 0, not 12.
  if (parsed.ec != std::errc() || parsed.ptr != end) return 0;
  return number;
}

Units NarrowOf(const uint8_t* data, size_t count) { return Units{data, count, 1}; }
Units WideOf(const char32_t* data, size_t count) { return Units{reinterpret_cast<const uint8_t*>(data), count, 4}; }

// Frees the storage of the form a value no longer uses.
template <typename Storage>
void Release(Storage& storage) {
  // clear() would keep the allocation; the swap hands it to a temporary that frees it at once.
  if (storage.capacity() != 0) Storage().swap(storage);
}

// Sized for `count` units to be written next; the old content is dropped
// first so that growing does not copy it.
template <typename Storage>
void SizeFor(Storage& storage, size_t count) {
  storage.clear();
  storage.resize(count);
}

}  // namespace

// The widths are 1 and 4. Going from 4 to 1 keeps the low byte, so U+20AC becomes 0xAC; going from
// 1 to 4 fills with zeros. `count` may not exceed in.count, and `out` needs room for count *
// outUnit bytes.
void CopyUnits(const Units& in, size_t count, uint8_t* out, size_t outUnit) {
  // An empty view may carry a null pointer, which memcpy may not be given even for zero bytes.
  if (count == 0) return;
  if (in.unit == outUnit) {
    std::memcpy(out, in.data, count * outUnit);
    return;
  }
  // Sixteen characters at a time through a local array, a shape the
  // compiler turns into vector code at -O2 as well as at -O3.
  constexpr size_t kRun = 16;
  size_t i = 0;
  if (outUnit == 1) {
    for (; i + kRun <= count; i += kRun) {
      uint32_t run[kRun];
      std::memcpy(run, in.data + i * 4, sizeof run);
      for (size_t k = 0; k < kRun; ++k) out[i + k] = static_cast<uint8_t>(run[k] & 0xFF);
    }
    // The remainder: of 35 characters the runs cover 0 to 31 and this loop 32 to 34.
    for (; i < count; ++i) {
      uint32_t c;
      std::memcpy(&c, in.data + i * 4, 4);
      out[i] = static_cast<uint8_t>(c & 0xFF);
    }
  } else {
    for (; i + kRun <= count; i += kRun) {
      uint32_t run[kRun];
      for (size_t k = 0; k < kRun; ++k) run[k] = in.data[i + k];
      std::memcpy(out + i * 4, run, sizeof run);
    }
    for (; i < count; ++i) {
      const uint32_t c = in.data[i];
      std::memcpy(out + i * 4, &c, 4);
    }
  }
}

Incoming IncomingOf(const Value& value) {
  switch (value.kind) {
    case VariableKind::Number:
      return Incoming::Number(value.number);
    case VariableKind::Character:
      return Incoming::Characters(WideOf(value.text.data(), value.text.size()));
    case VariableKind::Binary:
      return Incoming::Characters(NarrowOf(value.bytes.data(), value.bytes.size()));
    case VariableKind::List:
      break;
  }
  return Incoming::Characters({});
}

Incoming IncomingOf(const Datum& datum) {
  switch (datum.kind) {
    case VariableKind::Number:
      return Incoming::Number(datum.number);
    case VariableKind::Character:
    case VariableKind::Binary: {
      std::string unused;
      return Incoming::Characters(UnitsOf(datum, unused));
    }
    case VariableKind::List:
      break;
  }
  return Incoming::Characters({});
}

Units UnitsOf(const Datum& datum, std::string& scratch) {
  switch (datum.kind) {
    case VariableKind::Number:
      scratch = FormatNumber(datum.number);
      return NarrowOf(reinterpret_cast<const uint8_t*>(scratch.data()), scratch.size());
    case VariableKind::Character:
      if (datum.wide) return WideOf(datum.wideText.data(), datum.wideText.size());
      return NarrowOf(datum.narrow.data(), datum.narrow.size());
    case VariableKind::Binary:
      return NarrowOf(datum.narrow.data(), datum.narrow.size());
    case VariableKind::List:
      break;
  }
  return {};
}

namespace {

// Narrows `count` wide characters into `out` while checking that each fits
// a byte, in one pass; false (with `out` partly written) when one does not.
bool NarrowInto(const Units& wide, uint8_t* out) {
  constexpr size_t kRun = 16;
  const size_t count = wide.count;
  size_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    uint32_t run[kRun];
    std::memcpy(run, wide.data + i * 4, sizeof run);
    // Gathers the bits above the low byte for a whole run, leaving the inner loop free of
    // branches: U+20AC adds 0x20, a Latin-1 character adds nothing.
    uint32_t high = 0;
    for (size_t k = 0; k < kRun; ++k) {
      high |= run[k] >> 8;
      out[i + k] = static_cast<uint8_t>(run[k]);
    }
    if (high != 0) return false;
  }
  for (; i < count; ++i) {
    uint32_t c;
    std::memcpy(&c, wide.data + i * 4, 4);
    if (c > 0xFF) return false;
    out[i] = static_cast<uint8_t>(c);
  }
  return true;
}

}  // namespace

// Keeps a datum in one form: narrow when each character fits a byte, wide only for text that does
// not, and the unused storage released. `value` must not view the target's own storage, which is
// resized before the copy reads the units.
void Assign(Datum& target, VariableKind kind, const Incoming& value) {
  target.kind = kind;
  target.number = 0;
  if (kind == VariableKind::Number || kind == VariableKind::List) {
    if (kind == VariableKind::Number) target.number = NumberOf(value);
    target.wide = false;
    Release(target.narrow);
    Release(target.wideText);
    return;
  }
  // Declared at this level because `units` may view it until the copies below are done.
  std::string decimal;
  Units units = value.units;
  if (value.isNumber) {
    decimal = FormatNumber(value.number);
    units = NarrowOf(reinterpret_cast<const uint8_t*>(decimal.data()), decimal.size());
  }
  SizeFor(target.narrow, units.count);
  if (units.unit == 1) {
    CopyUnits(units, units.count, target.narrow.data(), 1);
  } else if (kind == VariableKind::Binary) {
    CopyUnits(units, units.count, target.narrow.data(), 1);  // each character's low 8 bits
  } else if (!NarrowInto(units, target.narrow.data())) {
    // Text beyond Latin-1 stays wide.
    SizeFor(target.wideText, units.count);
    // `units` still views the source, so the copy restarts from the first character and the partly
    // filled narrow form does not matter.
    CopyUnits(units, units.count, reinterpret_cast<uint8_t*>(target.wideText.data()), 4);
    target.wide = true;
    Release(target.narrow);
    return;
  }
  target.wide = false;
  Release(target.wideText);
}

Datum Held(VariableKind kind, const Incoming& value) {
  Datum datum;
  Assign(datum, kind, value);
  return datum;
}

Datum EmptyDatum(VariableKind kind) {
  Datum datum;
  datum.kind = kind;
  return datum;
}

Value EmptyOf(VariableKind kind) {
  Value value;
  value.kind = kind;
  return value;
}

Value ValueOf(const Datum& datum) {
  switch (datum.kind) {
    case VariableKind::Number:
      return Value::Number(datum.number);
    case VariableKind::Character:
      return Value::Text(TextOf(datum));
    case VariableKind::Binary:
      return Value::Binary(BytesOf(datum));
    case VariableKind::List:
      break;
  }
  return EmptyOf(VariableKind::List);
}

double NumberOf(const Incoming& value) { return value.isNumber ? value.number : ParseNumber(value.units); }

// A stored number skips the conversion; text and bytes are parsed through a view, and a list gives
// 0.
double NumberOf(const Datum& datum) {
  return datum.kind == VariableKind::Number ? datum.number : NumberOf(IncomingOf(datum));
}

std::u32string TextOf(const Datum& datum, size_t max) {
  std::string scratch;
  const Units units = UnitsOf(datum, scratch);
  // Capped before the allocation, so a small `max` on a long text costs only what is returned.
  const size_t count = units.count < max ? units.count : max;
  std::u32string text(count, U'\0');
  CopyUnits(units, count, reinterpret_cast<uint8_t*>(text.data()), 4);
  return text;
}

std::string Latin1Of(const Datum& datum) {
  std::string scratch;
  const Units units = UnitsOf(datum, scratch);
  std::string text(units.count, '\0');
  CopyUnits(units, units.count, reinterpret_cast<uint8_t*>(text.data()), 1);
  return text;
}

// A number yields the bytes of its decimal text, 12 giving 0x31 0x32, and wide text the low byte
// of each character.
Bytes BytesOf(const Datum& datum) {
  if (datum.kind == VariableKind::Binary) return Bytes(datum.narrow.begin(), datum.narrow.end());
  std::string scratch;
  const Units units = UnitsOf(datum, scratch);
  Bytes bytes(units.count);
  CopyUnits(units, units.count, bytes.data(), 1);
  return bytes;
}

TimeOfDay TimeOf(const Datum& datum) {
  // Each early return below hands this back as constructed, so a half-parsed time never gets out.
  TimeOfDay time;
  if (datum.kind == VariableKind::Number) {
    // Minutes since midnight, whole days dropped.
    if (!(datum.number >= 0) || datum.number >= 1e9) return time;
    // Drops any fraction of a minute; the 1e9 limit above keeps the cast within int32_t. 1510
    // minutes are 25 hours and 10 minutes, which gives 1:10.
    const auto minutes = static_cast<int32_t>(datum.number);
    time.hour = static_cast<int16_t>((minutes / 60) % 24);
    time.minute = static_cast<int16_t>(minutes % 60);
    return time;
  }
  // "H:MM" or "HH:MM", seconds after a second ':' ignored.
  std::string scratch;
  const Units text = UnitsOf(datum, scratch);
  int parts[2] = {0, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    size_t digits = 0;
    // Stops after two digits and leaves a third for the next test: 123:00 fails at the colon
    // check, 12:345 at the check after the loop.
    while (i < text.count && text[i] >= U'0' && text[i] <= U'9' && digits < 2) {
      parts[part] = parts[part] * 10 + static_cast<int>(text[i] - U'0');
      ++i, ++digits;
    }
    if (digits == 0) return time;
    if (part == 0) {
      if (i >= text.count || text[i] != U':') return time;
      ++i;
    }
  }
  if (i < text.count && text[i] != U':') return time;
  if (parts[0] > 23 || parts[1] > 59) return time;
  time.hour = static_cast<int16_t>(parts[0]);
  time.minute = static_cast<int16_t>(parts[1]);
  return time;
}

namespace {

char FoldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only A to Z change, so other bytes, such as those of UTF-8 sequences, pass through as they are.
std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool SameName(std::string_view a, std::string_view b) {
  // Folding maps byte to byte, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

// Has to fold exactly as SameName does, or names that compare equal would hash apart and lookups
// would miss them.
size_t NameHash::operator()(std::string_view name) const {
  // FNV-1a over the folded characters.
  uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(FoldChar(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

}  // namespace host
