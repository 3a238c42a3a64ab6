#include "frame/trace_log.h"

#include <cstring>

#include "frame/shared_state.h"
#include "platform/files.h"

namespace frame {

namespace {

std::FILE* OpenLogWithMode(const char* mode) {
  std::FILE* file = plat::OpenFileStream(kTraceLogName, mode);
  // Unbuffered: every line reaches the file in one write call.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void CloseLogLocked(SharedState* state) SOCK_REQUIRES(state->logLock) {
  if (state->logFile) std::fclose(state->logFile);
  state->logFile = nullptr;
}

}  // namespace

std::FILE* OpenTraceLog() { return OpenLogWithMode("ab"); }

void EnsureTraceLogOpen(SharedState* state) {
  plat::ScopedLock guard(state->logLock);
  if (!state->logFile) state->logFile = OpenTraceLog();
}

void CloseTraceLog(SharedState* state) {
  plat::ScopedLock guard(state->logLock);
  CloseLogLocked(state);
}

void RollOverTraceLog(SharedState* state) {
  plat::ScopedLock guard(state->logLock);
  CloseLogLocked(state);
  // Opening with "wb" truncates the file; it is then reopened for appending. If that reopening
  // fails, the log stays closed.
  if (std::FILE* emptied = OpenLogWithMode("wb")) std::fclose(emptied);
  std::FILE* file = OpenTraceLog();
  if (file) std::fwrite(kRollOverMarker, 1, std::strlen(kRollOverMarker), file);
  state->logFile = file;
}

void WriteTraceLine(SharedState* state, const char* text, int32_t number, bool blankLine) {
  size_t length = TextLength(text);
  if (!state || length > kMaxTraceText) return;
  char line[kMaxTraceText + 11 + 2 + 1];
  std::memcpy(line, text, length);
  int written =
      std::snprintf(line + length, sizeof line - length, "%d\n%s", static_cast<int>(number), blankLine ? "\n" : "");
  if (written < 0) return;
  plat::ScopedLock guard(state->logLock);
  if (state->logFile) std::fwrite(line, 1, length + static_cast<size_t>(written), state->logFile);
}

bool TraceLogOpen(SharedState* state) {
  plat::ScopedLock guard(state->logLock);
  return state->logFile != nullptr;
}

}  // namespace frame
