#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/test_system.h"

namespace testsupport {

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string MakeTemporaryFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void RemoveFolder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

char PathSeparator() { return '/'; }

std::FILE* OpenBySystemName(const std::string& utf8Path, const char* mode) {
  return std::fopen(utf8Path.c_str(), mode);
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

bool IsThreadAsleep(uint64_t threadId) {
  std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

void DefaultBrokenPipeSignal() { signal(SIGPIPE, SIG_DFL); }

void SetTimeZone(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

void ResetTimeZone() {
  unsetenv("TZ");
  tzset();
}

std::tm LocalTimeOf(int64_t calendarTime) {
  const time_t seconds = static_cast<time_t>(calendarTime);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

void UseUtcTimeZone() {
  setenv("TZ", "UTC", 1);
  tzset();
}

double ProcessCpuMilliseconds() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool BrokenPipeSignalIgnored() { return signal(SIGPIPE, SIG_IGN) == SIG_IGN; }

std::pair<int, std::string> RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = "'" + program + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string output;
  char buffer[512];
  for (int reads = 0; reads < 1000; ++reads) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, pipe);
    if (got == 0) break;
    output.append(buffer, got);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool WriteRegistryText(const std::string&, const std::string&, const std::string&) { return false; }
bool RemoveRegistryKey(const std::string&) { return false; }
bool LetGroupWrite(const std::string&, BroadGroup) { return false; }

namespace {

int CountEntries(const char* folder) {
  int n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

}  // namespace

size_t OpenHandleCount() { return static_cast<size_t>(CountEntries("/proc/self/fd")); }
int ProcessThreadCount() { return CountEntries("/proc/self/task"); }

int OpenHandlesOnFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(it->path(), unread) == wanted && !unread) ++count;
  }
  return count;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool RunningOnWindows() { return false; }

bool RunningUnderWine() { return false; }

}  // namespace testsupport
