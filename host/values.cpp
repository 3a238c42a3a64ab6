// Values and how one kind reads as another, as a host language converts:
// numbers print as decimal text, text parses as a number, text and bytes
// meet byte for character. host/README.md has the table.
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "host/host_internal.h"

namespace host {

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

std::u32string FormatNumber(double number) {
  if (number == 0) return U"0";  // also -0
  char buffer[64];
  std::to_chars_result printed{};
  // Whole numbers that a double holds exactly print without a fraction or
  // exponent; everything else in the shortest form that reads back the same.
  if (std::fabs(number) < 1e15 && number == std::trunc(number)) {
    printed = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(number));
  } else {
    printed = std::to_chars(buffer, buffer + sizeof buffer, number);
  }
  return Utf32FromLatin1(std::string(buffer, printed.ptr));
}

namespace {

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

// The whole text, less surrounding blanks, must be a number; anything else
// reads as 0.
double ParseNumber(const std::u32string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  if (first < last && text[first] == U'+') ++first;
  std::string ascii;
  for (size_t i = first; i < last; ++i) {
    if (text[i] > 0x7F) return 0;
    ascii += static_cast<char>(text[i]);
  }
  double number = 0;
  auto parsed = std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
  if (parsed.ec != std::errc() || parsed.ptr != ascii.data() + ascii.size()) return 0;
  return number;
}

}  // namespace

double NumberOf(const Value& value) {
  switch (value.kind) {
    case VariableKind::Number: return value.number;
    case VariableKind::Character: return ParseNumber(value.text);
    case VariableKind::Binary: return ParseNumber(Utf32FromLatin1(std::string(value.bytes.begin(), value.bytes.end())));
    case VariableKind::List: return 0;
  }
  return 0;
}

std::u32string TextOf(const Value& value) {
  switch (value.kind) {
    case VariableKind::Number: return FormatNumber(value.number);
    case VariableKind::Character: return value.text;
    case VariableKind::Binary: return Utf32FromLatin1(std::string(value.bytes.begin(), value.bytes.end()));
    case VariableKind::List: return {};
  }
  return {};
}

Bytes BytesOf(const Value& value) {
  if (value.kind == VariableKind::Binary) return value.bytes;
  std::string bytes = Latin1FromUtf32(TextOf(value));
  return Bytes(bytes.begin(), bytes.end());
}

Value EmptyOf(VariableKind kind) {
  Value value;
  value.kind = kind;
  return value;
}

Value Coerce(const Value& value, VariableKind kind) {
  switch (kind) {
    case VariableKind::Number: return Value::Number(NumberOf(value));
    case VariableKind::Character: return Value::Text(TextOf(value));
    case VariableKind::Binary: return Value::Binary(BytesOf(value));
    case VariableKind::List: return EmptyOf(VariableKind::List);
  }
  return EmptyOf(kind);
}

TimeOfDay TimeOf(const Value& value) {
  TimeOfDay time;
  if (value.kind == VariableKind::Number) {
    // Minutes since midnight, whole days dropped.
    if (!(value.number >= 0) || value.number >= 1e9) return time;
    const auto minutes = static_cast<int32_t>(value.number);
    time.hour = static_cast<int16_t>((minutes / 60) % 24);
    time.minute = static_cast<int16_t>(minutes % 60);
    return time;
  }
  // "H:MM" or "HH:MM", seconds after a second ':' ignored.
  const std::u32string text = TextOf(value);
  int parts[2] = {0, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    size_t digits = 0;
    while (i < text.size() && text[i] >= U'0' && text[i] <= U'9' && digits < 2) {
      parts[part] = parts[part] * 10 + static_cast<int>(text[i] - U'0');
      ++i, ++digits;
    }
    if (digits == 0) return time;
    if (part == 0) {
      if (i >= text.size() || text[i] != U':') return time;
      ++i;
    }
  }
  if (i < text.size() && text[i] != U':') return time;
  if (parts[0] > 23 || parts[1] > 59) return time;
  time.hour = static_cast<int16_t>(parts[0]);
  time.minute = static_cast<int16_t>(parts[1]);
  return time;
}

std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace host
