#include "frame/trace_log.h"

#include <cstring>

#include "frame/shared_state.h"
#include "platform/files.h"

namespace frame {

namespace {

// Holds the log lock for a scope.
class LogLockGuard {
 public:
  explicit LogLockGuard(SharedState* state) : state_(state) { state_->logLock.Enter(); }
  ~LogLockGuard() { state_->logLock.Leave(); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;

 private:
  SharedState* state_;
};

std::FILE* OpenLogWithMode(const char* mode) {
  std::FILE* file = plat::OpenFileStream(kTraceLogName, mode);
  // Unbuffered: every line reaches the file in one write call.
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

std::FILE* OpenTraceLog() { return OpenLogWithMode("ab"); }

void EnsureTraceLogOpen(SharedState* state) {
  LogLockGuard guard(state);
  if (!state->logFile.load()) state->logFile = OpenTraceLog();
}

void CloseTraceLog(SharedState* state) {
  LogLockGuard guard(state);
  if (std::FILE* file = state->logFile.exchange(nullptr)) std::fclose(file);
}

void RollOverTraceLog(SharedState* state) {
  LogLockGuard guard(state);
  if (std::FILE* file = state->logFile.exchange(nullptr)) std::fclose(file);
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
  int written = std::snprintf(line + length, sizeof line - length, "%d\n%s", static_cast<int>(number),
                              blankLine ? "\n" : "");
  if (written < 0) return;
  LogLockGuard guard(state);
  if (std::FILE* file = state->logFile.load()) std::fwrite(line, 1, length + static_cast<size_t>(written), file);
}

}  // namespace frame
