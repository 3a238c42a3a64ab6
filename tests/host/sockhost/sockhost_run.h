// Runs build/bin/sockhost on a script and keeps what it printed and how it
// ended. Every run is bounded: a program still running after its time is
// killed and the test fails.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/library_fixture.h"

namespace sockhosttest {

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit on its own
  std::string out;
  std::string err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// One run of the program. Start() and then either Wait() or Signal().
class SockhostRun {
 public:
  SockhostRun(host::Build build, std::vector<std::string> args) {
    argv_ = {SOCKHOST_PROGRAM, "--debug-blocks"};
    if (build == host::Build::Unicode) argv_.push_back("--unicode");
    argv_.insert(argv_.end(), args.begin(), args.end());
  }
  ~SockhostRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int ignored = 0;
      waitpid(pid_, &ignored, 0);
    }
  }

  void Start() {
    // The child truncates the files only once it runs: remove them first so
    // that WaitForOutput never reads what an earlier run in this folder left.
    unlink("sockhost.out");
    unlink("sockhost.err");
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open("sockhost.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("sockhost.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(out, 1);
      dup2(err, 2);
      dup2(nothing, 0);
      std::vector<char*> args;
      for (std::string& arg : argv_) args.push_back(arg.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }

  // True once standard output holds `text` (bounded wait).
  bool WaitForOutput(const std::string& text) {
    for (int i = 0; i < 600; ++i) {  // 30 s at most
      if (ReadAll("sockhost.out").find(text) != std::string::npos) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  Outcome Wait() {
    for (int i = 0; i < 1200 && !Ended(); ++i)  // 60 s at most
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Outcome outcome;
    outcome.status = exitStatus_;
    outcome.out = ReadAll("sockhost.out");
    outcome.err = ReadAll("sockhost.err");
    return outcome;
  }

  void Signal(int signal) { kill(pid_, signal); }

 private:
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

inline Outcome RunSockhost(host::Build build, const std::vector<std::string>& args) {
  SockhostRun run(build, args);
  run.Start();
  return run.Wait();
}

// Writes `script` to script.lua in the current directory and runs it.
inline Outcome RunScript(host::Build build, const std::string& script) {
  WriteFile("script.lua", script);
  return RunSockhost(build, {"script.lua"});
}

inline constexpr const char* kNoBlocksLeft = "sockhost: live blocks at exit: 0\n";

// A server example stopped as a service manager stops it: it ends by the
// signal, with every block given back.
inline void ExpectCleanStopOnSigterm(SockhostRun& run) {
  run.Signal(SIGTERM);
  const Outcome outcome = run.Wait();
  EXPECT_EQ(outcome.status, 128 + SIGTERM) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

}  // namespace sockhosttest
