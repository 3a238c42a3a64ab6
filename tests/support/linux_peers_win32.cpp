// The Windows side of linux_peers.py: each call is one loopback connection
// to the runner named by SOCKWELL_LINUX_PEERS (the runner's state file, a
// Linux path, reached through Wine's drive Z:).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace testsupport {

namespace {

struct Runner {
  uint16_t port = 0;
  std::string token;
};

const Runner& TheRunner() {
  static const Runner runner = [] {
    Runner found;
    const char* state = std::getenv("SOCKWELL_LINUX_PEERS");
    if (state == nullptr || *state == '\0') return found;
    std::string path = std::string("Z:") + state;
    for (char& c : path)
      if (c == '/') c = '\\';
    std::ifstream in(path);
    unsigned port = 0;
    in >> port >> found.token;
    found.port = static_cast<uint16_t>(port);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);  // for the process's life
    return found;
  }();
  return runner;
}

void Put(std::string& out, const std::string& field) { out += std::to_string(field.size()) + ":" + field + ","; }

// One request and its answer's fields; empty when the runner is not there.
std::vector<std::string> Ask(const std::vector<std::string>& request) {
  const Runner& runner = TheRunner();
  if (runner.port == 0) return {};
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(runner.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string bytes;
  Put(bytes, runner.token);
  for (const std::string& field : request) Put(bytes, field);
  std::string reply;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(s, SD_SEND);
    char buffer[16384];
    for (;;) {
      const int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  closesocket(s);
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < reply.size()) {
    const size_t colon = reply.find(':', at);
    if (colon == std::string::npos) break;
    const size_t length = std::strtoul(reply.substr(at, colon - at).c_str(), nullptr, 10);
    if (colon + 1 + length > reply.size()) break;
    fields.push_back(reply.substr(colon + 1, length));
    at = colon + 2 + length;
  }
  return fields;
}

}  // namespace

bool LinuxPeer::Start(const std::vector<std::string>& argv, const std::string& log) {
  Stop();
  std::vector<std::string> request = {"spawn", log};
  request.insert(request.end(), argv.begin(), argv.end());
  const std::vector<std::string> reply = Ask(request);
  if (reply.empty() || reply[0] == "-1") return false;
  id_ = std::strtoll(reply[0].c_str(), nullptr, 10);
  return id_ > 0;
}

bool LinuxPeer::Running() {
  if (id_ <= 0) return false;
  const std::vector<std::string> reply = Ask({"running", std::to_string(id_)});
  return !reply.empty() && reply[0] == "1";
}

void LinuxPeer::Stop() {
  if (id_ <= 0) return;
  Ask({"stop", std::to_string(id_)});
  id_ = 0;
}

bool LinuxPeer::Write(const std::string& bytes) {
  if (id_ <= 0) return false;
  const std::vector<std::string> reply = Ask({"write", std::to_string(id_), bytes});
  return !reply.empty() && reply[0] == "0";
}

std::string LinuxPeer::Output() {
  if (id_ <= 0) return {};
  const std::vector<std::string> reply = Ask({"output", std::to_string(id_)});
  return reply.empty() ? std::string() : reply[0];
}

bool LinuxPeer::WaitFor(const std::string& text, int milliseconds) {
  if (id_ <= 0) return false;
  const std::vector<std::string> reply = Ask({"wait", std::to_string(id_), text, std::to_string(milliseconds)});
  return !reply.empty() && reply[0] == "1";
}

std::string ChildProcess::Log() const {
  std::ifstream in(log_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CommandOutput(const std::string& command) {
  const std::vector<std::string> reply = Ask({"run", command});
  return reply.size() >= 2 ? reply[1] : std::string();
}

int ShellStatus(const std::string& command) {
  const std::vector<std::string> reply = Ask({"run", command});
  return reply.empty() ? -1 : std::atoi(reply[0].c_str());
}

}  // namespace testsupport
