// A peer program that a test starts and always stops: started with fork and
// exec, its output in a log file, stopped with SIGTERM (SIGKILL after a
// bounded wait) by the destructor at the latest. Under Wine the peers are
// Linux programs that a Windows program cannot wait for or signal: the
// runner of linux_peers.py, started before the tests, starts and stops them
// (LinuxPeer); the tests see the same class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32

namespace testsupport {

// A Linux program started by the runner. With a log, its output goes there
// and its input is empty; without, its output is kept (Output, WaitFor) and
// its input is a pipe (Write).
class LinuxPeer {
 public:
  LinuxPeer() = default;
  LinuxPeer(const LinuxPeer&) = delete;
  LinuxPeer& operator=(const LinuxPeer&) = delete;
  ~LinuxPeer() { Stop(); }

  bool Start(const std::vector<std::string>& argv, const std::string& log);
  bool Running();
  void Stop();
  bool Write(const std::string& bytes);
  std::string Output();
  // True once the output holds `text`; false when the program ended or
  // `milliseconds` passed first.
  bool WaitFor(const std::string& text, int milliseconds);

 private:
  int64_t id_ = 0;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `argv` (argv[0] looked up on the Linux PATH) with its output going
  // to `log`.
  bool Start(const std::vector<std::string>& argv, const std::string& log) {
    Stop();
    log_ = log;
    return peer_.Start(argv, log);
  }
  bool Running() { return peer_.Running(); }
  void Stop() { peer_.Stop(); }
  std::string Log() const;

 private:
  LinuxPeer peer_;
  std::string log_;
};

// The text a /bin/sh command line prints (run on the Linux side), or empty
// when it cannot be run.
std::string CommandOutput(const std::string& command);
// The exit status of a /bin/sh command line (-1 when it could not be run).
int ShellStatus(const std::string& command);

}  // namespace testsupport

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Runs `argv` (argv[0] looked up on PATH) with its output going to `log`.
  bool Start(const std::vector<std::string>& argv, const std::string& log) {
    Stop();
    log_ = log;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      int nothing = open("/dev/null", O_RDONLY);
      if (nothing >= 0) dup2(nothing, 0);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pid_ = pid;
    return true;
  }

  // False once the program has ended.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {  // 5 s at most
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// The text a command prints, or empty when it cannot be run.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

// The exit status of a /bin/sh command line (-1 when it did not exit).
inline int ShellStatus(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport

#endif
