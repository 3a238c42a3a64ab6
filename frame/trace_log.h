// The trace log "SockwellLog.txt" in the current directory: one line per
// step of a connection, written only while logging is on.
#pragma once

#include <cstdint>
#include <cstdio>

namespace frame {

struct SharedState;

inline constexpr const char* kTraceLogName = "SockwellLog.txt";
inline constexpr const char* kRollOverMarker = "\n  -- Log rolled over here --  \n";
inline constexpr size_t kMaxTraceText = 380;

// Opens (or creates) the log for appending; null when it cannot be opened.
std::FILE* OpenTraceLog();
// Opens the log into state->logFile unless it is open already.
void EnsureTraceLogOpen(SharedState* state);
// Closes state->logFile, if open, and clears it.
void CloseTraceLog(SharedState* state);
bool TraceLogOpen(SharedState* state);
// Empties the log, reopens it and writes the roll-over marker.
void RollOverTraceLog(SharedState* state);
// text + number in decimal + "\n" (+ "\n" with blankLine), in one write;
// nothing for a text over 380 bytes or when the log is closed.
void WriteTraceLine(SharedState* state, const char* text, int32_t number, bool blankLine);

}  // namespace frame
