// Runs a piece of a test inside a network namespace of its own, so that
// traffic to addresses that never answer, interfaces the test creates and
// sysctls it changes stay inside it. The piece runs in a forked child (a
// namespace cannot be left again); it reports failures as text. Where the
// machine cannot make namespaces (no CAP_SYS_ADMIN, seccomp) the result is
// Skipped and the test says so.
#pragma once

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct NamespaceRun {
  enum Outcome { Passed, Failed, Skipped } outcome = Failed;
  std::string message;
};

// `setup` are shell commands run inside the namespace first (ip link ...);
// `body` gives the empty text on success, else what went wrong. Bounded: a
// child still running after 60 s is killed and the run fails.
inline NamespaceRun RunInNetworkNamespace(const std::vector<std::string>& setup,
                                          const std::function<std::string()>& body) {
  constexpr int kSkipCode = 77;
  NamespaceRun run;
  int report[2];
  if (pipe(report) != 0) {
    run.message = "pipe failed";
    return run;
  }
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    run.message = "fork failed";
    return run;
  }
  if (child == 0) {
    close(report[0]);
    if (unshare(CLONE_NEWNET) != 0) _exit(kSkipCode);
    std::string message;
    for (const std::string& command : setup) {
      if (std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) != 0) {
        message = "set-up failed: " + command;
        break;
      }
    }
    if (message.empty()) message = body();
    if (!message.empty()) {
      ssize_t ignored = write(report[1], message.data(), message.size());
      (void)ignored;
    }
    close(report[1]);
    _exit(message.empty() ? 0 : 1);
  }
  close(report[1]);
  for (int waited = 0; waited < 600; ++waited) {  // 100 ms steps, 60 s
    pollfd wait{report[0], POLLIN, 0};
    if (poll(&wait, 1, 100) == 1) {
      char chunk[512];
      ssize_t got = read(report[0], chunk, sizeof chunk);
      if (got <= 0) break;  // the child closed its end: it is ending
      run.message.append(chunk, static_cast<size_t>(got));
    }
  }
  close(report[0]);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 50 && ended == 0; ++waited) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) usleep(100000);
  }
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    run.message += " (killed after the time limit)";
    return run;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipCode) {
    run.outcome = NamespaceRun::Skipped;
    run.message = "network namespaces cannot be made here";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.outcome = NamespaceRun::Passed;
  }
  return run;
}

// The gtest verdict of a run.
#define EXPECT_NAMESPACE_RUN(run)                                                                 \
  do {                                                                                            \
    const ::testsupport::NamespaceRun& namespaceRun = (run);                                      \
    if (namespaceRun.outcome == ::testsupport::NamespaceRun::Skipped) {                           \
      GTEST_SKIP() << "skipped: " << namespaceRun.message;                                        \
    }                                                                                             \
    EXPECT_EQ(namespaceRun.outcome, ::testsupport::NamespaceRun::Passed) << namespaceRun.message; \
  } while (0)

}  // namespace testsupport
