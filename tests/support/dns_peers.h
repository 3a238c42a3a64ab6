// DNS peers on loopback addresses of their own: a real dnsmasq with the
// records a test configures, and a scripted responder (dns_responder.py)
// for the answers no real server sends. Each test process takes addresses
// derived from its pid, so test cases running side by side never share one;
// port 53 on a 127.x.y.z address needs root, which the suite has.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"
#include "tests/support/child_process.h"
#include "tests/support/test_system.h"

namespace testsupport {

// Second octets 32..95, 96..159 and 160..223: never 127.255.255.255, the
// broadcast address of the loopback net.
enum class PeerRole { Dnsmasq = 32, Responder = 96, WrongAddress = 160 };

// 127.R.x.y with R from the role and x.y from this process's pid.
inline std::string PeerAddress(PeerRole role) {
  unsigned pid = CurrentProcessId();
  return "127." + std::to_string(static_cast<unsigned>(role) + ((pid >> 16) & 63)) + "." +
         std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
}

inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("sockwell-dns-" + std::to_string(CurrentProcessId()) + "-" + name))
      .string();
}

// A settings file that points the DNS client at `server` (the DHCP value),
// with the receive time-out `timeoutMs` (0: left to its default).
class DnsSettings {
 public:
  explicit DnsSettings(const std::string& server, uint32_t timeoutMs = 0, const std::string& extra = "")
      : path_(TempPath("settings.ini")) {
    std::ofstream file(path_);
    if (!server.empty())
      file << "[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\nDhcpNameServer=" << server << "\n";
    if (timeoutMs != 0 || !extra.empty()) {
      file << "[SOFTWARE\\Sockwell]\n";
      if (timeoutMs != 0) file << "DnsTimeoutMs=" << timeoutMs << "\n";
      file << extra;
    }
    file.close();
    testsupport::SetEnvironment("SOCKWELL_SETTINGS", path_);
  }
  ~DnsSettings() {
    testsupport::UnsetEnvironment("SOCKWELL_SETTINGS");
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  DnsSettings(const DnsSettings&) = delete;
  DnsSettings& operator=(const DnsSettings&) = delete;

 private:
  std::string path_;
};

// True once something answers a DNS query on address:53 (any answer will
// do: the peer is listening). Bounded: about 5 s.
inline bool WaitForDnsPeer(const std::string& address, ChildProcess& peer) {
  plat::SocketHandle probe = plat::OpenSocket(plat::SocketType::Datagram);
  if (probe == plat::kInvalidSocket) return false;
  plat::SetSocketOption(probe, plat::SocketOption::ReceiveTimeout, 100);
  const uint32_t network = plat::ParseAddress(address.c_str());
  uint8_t octets[4];
  std::memcpy(octets, &network, 4);
  const plat::SocketAddress to = plat::MakeSocketAddress(
      uint32_t{octets[0]} << 24 | uint32_t{octets[1]} << 16 | uint32_t{octets[2]} << 8 | octets[3], 53);
  // ID 0x5157, RD, one question: "ready.probe" type A class IN.
  const uint8_t query[] = {0x51, 0x57, 1,   0, 0,   1,   0,   0,   0,   0, 0, 0, 5, 'r', 'e',
                           'a',  'd',  'y', 5, 'p', 'r', 'o', 'b', 'e', 0, 0, 1, 0, 1};
  bool ready = false;
  for (int attempt = 0; attempt < 50 && !ready && peer.Running(); ++attempt) {
    plat::SendToSocket(probe, query, sizeof query, 0, to);
    uint8_t answer[512];
    plat::SocketAddress from;
    ready = plat::RecvFromSocket(probe, answer, sizeof answer, 0, &from) >= 2;
  }
  plat::CloseSocket(probe);
  return ready;
}

// dnsmasq in the foreground, reading no configuration of the machine, with
// the records given as its options (--host-record=..., --mx-host=...).
class DnsmasqServer {
 public:
  DnsmasqServer() : address_(PeerAddress(PeerRole::Dnsmasq)) {}
  const std::string& address() const { return address_; }

  bool Start(const std::vector<std::string>& records) {
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--bind-interfaces",
                                     "--port=53",
                                     "--pid-file=",
                                     "--log-facility=-",
                                     "--listen-address=" + address_};
    argv.insert(argv.end(), records.begin(), records.end());
    return process_.Start(argv, TempPath("dnsmasq.log")) && WaitForDnsPeer(address_, process_);
  }
  void Stop() { process_.Stop(); }
  std::string Log() const { return process_.Log(); }

 private:
  std::string address_;
  ChildProcess process_;
};

// The scripted responder: its behaviour chosen by the first label of each
// question (see dns_responder.py). It sends wrong-port answers from another
// port of its address and wrong-address answers from `wrongAddress()`.
class ScriptedResponder {
 public:
  ScriptedResponder() : address_(PeerAddress(PeerRole::Responder)), wrong_(PeerAddress(PeerRole::WrongAddress)) {}
  const std::string& address() const { return address_; }
  const std::string& wrongAddress() const { return wrong_; }

  bool Start() {
    std::string script = std::string(SOCKWELL_SOURCE_DIR) + "/tests/support/dns_responder.py";
    return process_.Start({"/usr/bin/python3", script, address_, wrong_}, TempPath("responder.log")) &&
           WaitForDnsPeer(address_, process_);
  }
  void Stop() { process_.Stop(); }
  std::string Log() const { return process_.Log(); }

 private:
  std::string address_;
  std::string wrong_;
  ChildProcess process_;
};

// The test zone "sock.test" as dnsmasq options, served by `serverAddress`:
// A, CNAME, three MX preferences (one above 32767), TXT, PTR and NS.
inline std::vector<std::string> SockTestZone(const std::string& serverAddress) {
  return {
      "--local=/sock.test/",
      "--host-record=www.sock.test,192.0.2.1",
      "--cname=alias.sock.test,www.sock.test",
      "--mx-host=sock.test,mail1.sock.test,10",
      "--mx-host=sock.test,mail2.sock.test,40000",
      "--mx-host=sock.test,mail3.sock.test,20",
      "--txt-record=sock.test,hello world",
      "--ptr-record=1.2.0.192.in-addr.arpa,www.sock.test",
      "--auth-server=ns1.sock.test," + serverAddress,
      "--auth-zone=sock.test",
  };
}

// Descriptors the process has open, for checks that a test leaves none
// behind.
inline size_t OpenDescriptors() { return OpenHandleCount(); }

// dig's short answers, one per line, without final dots.
inline std::vector<std::string> Dig(const std::string& server, const std::string& name, const std::string& type) {
  std::string output =
      CommandOutput("dig @" + server + " +short +time=2 +tries=1 " + name + " " + type + " 2>/dev/null");
  std::vector<std::string> lines;
  std::istringstream text(output);
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '.') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace testsupport
