// TLS peers for the tests: a test CA with server certificates and keys made
// by the openssl command in a directory of the test's own (nothing of value
// is ever committed), and `openssl s_server` on a loopback port.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tests/support/child_process.h"

namespace testsupport {

// Runs a command line with /bin/sh; true when it exits with 0. Output goes
// to `log` so a failure can show it.
inline bool RunShell(const std::string& command, const std::filesystem::path& log) {
  const std::string line = command + " >>'" + log.string() + "' 2>&1";
  return ShellStatus(line) == 0;
}

// Files of a test PKI, all in one directory:
//   ca.pem                the CA the client is told to trust
//   server.pem/.key       an EC server certificate from the CA, PEM
//   server.der, server-key.der   the same in DER
//   rsa.pem/.key, rsa-key.der    an RSA certificate and its key (PKCS#1 PEM, DER)
//   encrypted.key         the server key under a passphrase
//   rogue.pem/.key        a self-signed certificate nobody trusts
//   other.key             a key that matches no certificate
class TestPki {
 public:
  explicit TestPki(const std::filesystem::path& directory) : dir_(directory) {
    std::filesystem::create_directories(dir_);
    const std::string d = "'" + dir_.string() + "'";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::vector<std::string> steps = {
        "openssl req -x509 " + ec + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj '/CN=Sockwell Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req " + ec + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -set_serial 2 -out " +
            d + "/server.pem -days 2",
        "openssl x509 -in " + d + "/server.pem -outform DER -out " + d + "/server.der",
        "openssl pkey -in " + d + "/server.key -outform DER -out " + d + "/server-key.der",
        "openssl pkey -in " + d + "/server.key -aes128 -passout pass:secret -out " + d + "/encrypted.key",
        "openssl req -x509 " + ec + " -keyout " + d + "/rogue.key -out " + d + "/rogue.pem -days 2 -subj /CN=rogue",
        "openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " + d + "/other.key",
    };
    for (const std::string& step : steps) {
      if (!RunShell(step, dir_ / "openssl.log")) {
        ADD_FAILURE() << "openssl failed: " << step << "\n" << Read("openssl.log");
        return;
      }
    }
    ok_ = true;
  }

  // An RSA certificate and key, made on demand (an RSA key takes longer).
  bool MakeRsa() {
    const std::string d = "'" + dir_.string() + "'";
    return RunShell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/rsa.key -out " + d +
                        "/rsa.pem -days 2 -subj /CN=rsa && openssl rsa -in " + d + "/rsa.key -traditional -out " + d +
                        "/rsa-pkcs1.key && openssl rsa -in " + d + "/rsa.key -outform DER -out " + d + "/rsa-key.der",
                    dir_ / "openssl.log");
  }

  bool ok() const { return ok_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<uint8_t> Bytes(const std::string& name) const {
    std::string text = Read(name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

// A free loopback port (free a moment ago).
inline uint16_t FreeLoopbackPort() {
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Stream);
  plat::BindSocket(socket, plat::MakeSocketAddress(0x7F000001, 0));
  plat::SocketAddress local;
  plat::GetLocalAddress(socket, &local);
  plat::CloseSocket(socket);
  return plat::PortOf(local);
}

// `openssl s_server` on 127.0.0.1 with a certificate and key, taking at most
// `connections` clients; stopped and waited for at the end of the scope.
// What the test writes goes to the connected client over TLS (a write must
// not begin with one of s_server's command letters: Q, q, P, S, or r, R, k,
// K, c followed by a line end); what s_server prints is kept.
#ifdef _WIN32
// Under Wine, s_server is a Linux program that the peer runner starts and
// feeds (child_process.h); the same interface.
class OpensslServer {
 public:
  OpensslServer(const std::string& certificate, const std::string& key, int connections = 100) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = FreeLoopbackPort();
      ready_ = peer_.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                            certificate, "-key", key, "-naccept", std::to_string(connections)},
                           "") &&
               peer_.WaitFor("ACCEPT", 30000);
      if (!ready_) peer_.Stop();
    }
  }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  void Write(const std::string& bytes) { peer_.Write(bytes); }
  std::string Said() {
    const std::string printed = peer_.Output();
    const size_t accept = printed.find("ACCEPT");
    return accept == std::string::npos ? printed : printed.substr(accept + 6);
  }

 private:
  LinuxPeer peer_;
  uint16_t port_ = 0;
  bool ready_ = false;
};
#else
class OpensslServer {
 public:
  OpensslServer(const std::string& certificate, const std::string& key, int connections = 100)
      : connections_(connections) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) Start(certificate, key);
  }
  ~OpensslServer() { Stop(); }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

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
  // What the client sent, as s_server printed it (with its own lines).
  std::string Said() {
    std::lock_guard<std::mutex> guard(mutex_);
    return said_;
  }

 private:
  void Start(const std::string& certificate, const std::string& key) {
    port_ = FreeLoopbackPort();
    int out[2], in[2];
    if (pipe(out) != 0) return;
    if (pipe(in) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Its input stays open and empty: s_server ends at the end of input.
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      const std::string naccept = std::to_string(connections_);
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", certificate.c_str(), "-key",
             key.c_str(), "-naccept", naccept.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    input_ = in[1];
    // s_server says "ACCEPT" once it listens; anything else (a port taken
    // in between) ends this attempt.
    std::string said;
    char buffer[256];
    for (;;) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
      if (said.find("ACCEPT") != std::string::npos) {
        ready_ = true;
        break;
      }
    }
    output_ = out[0];
    if (!ready_) {
      Stop();
      return;
    }
    // What it says per connection is read until it exits, so it never
    // stalls on a full pipe.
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
    output_ = -1;
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  const int connections_;
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::thread drain_;
  std::mutex mutex_;
  std::string said_;  // guarded by mutex_
  uint16_t port_ = 0;
  bool ready_ = false;
};

#endif

}  // namespace testsupport
