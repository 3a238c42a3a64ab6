// Text mode of the log files: a line feed is stored as carriage return plus
// line feed, and a stored carriage return plus line feed reads back as the
// line feed alone. No other byte changes. Our C library does no such
// translation itself, so the log commands do it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace codec {

// Writes n bytes to `out` (room for 2 * n) with every LF as CR LF; returns
// the bytes written.
size_t LfToCrlf(const uint8_t* in, size_t n, uint8_t* out);
// Turns every CR LF of the n bytes into LF in place; returns the new length.
// A CR at the very end stays: its line feed, if any, lies outside.
size_t CrlfToLf(uint8_t* data, size_t n);

// Writes `text` to `file` in text mode; false on a write error.
bool WriteTextMode(std::FILE* file, const char* text, size_t n);
// Reads up to `count` stored bytes from the file's position into `out` (room
// for `count`) and translates them; `*delivered` receives the bytes left
// after translation. False on a read error.
bool ReadTextMode(std::FILE* file, uint8_t* out, size_t count, size_t* delivered);

}  // namespace codec
