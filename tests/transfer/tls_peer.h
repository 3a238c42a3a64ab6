// `openssl s_server` on a loopback port whose input the test writes: what
// the test writes goes to the connected client over TLS. A write must not
// begin with one of s_server's command letters (Q, q, P, S, or r, R, k, K,
// c followed by a line end).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <mutex>
#include <thread>

#include "support/tls_peers.h"

namespace datatest {

class TlsPeer {
 public:
  TlsPeer(const std::string& certificate, const std::string& key) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) Start(certificate, key);
  }
  ~TlsPeer() { Stop(); }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  // Goes to the client once it is connected.
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // What the client sent, as s_server printed it.
  std::string Said() {
    std::string copy;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      copy = said_;
    }
    return copy;
  }

 private:
  void Start(const std::string& certificate, const std::string& key) {
    port_ = testsupport::FreeLoopbackPort();
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", certificate.c_str(),
             "-key", key.c_str(), "-naccept", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    input_ = in[1];
    output_ = out[0];
    std::string said;
    char buffer[256];
    for (;;) {
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
      if (said.find("ACCEPT") != std::string::npos) {
        ready_ = true;
        break;
      }
    }
    if (!ready_) {
      Stop();
      return;
    }
    drain_ = std::thread([this] {
      char sink[4096];
      for (;;) {
        const ssize_t n = read(output_, sink, sizeof sink);
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(mutex_);
        said_.append(sink, static_cast<size_t>(n));
      }
    });
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) close(output_);
    if (input_ >= 0) close(input_);
    output_ = input_ = -1;
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::thread drain_;
  std::mutex mutex_;
  std::string said_;
};

}  // namespace datatest
