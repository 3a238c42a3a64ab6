// A TCP service on 127.0.0.1 for the request tests, and its announcement
// through the discovery runtime, which the test program links.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "discovery-runtime/cf_api.h"

namespace discoverytest {

// What the service does with each connection, one connection at a time.
struct PeerBehaviour {
  std::string response;     // sent once the request has arrived
  size_t requestBytes = 1;  // bytes of request read before answering
  int pieces = 1;           // the response in this many pieces ...
  int pauseMs = 0;          // ... with this pause between them
  bool keepOpen = false;    // left open after the answer, until the peer closes or Stop
  bool neverRead = false;   // reads nothing and answers nothing
};

class ServicePeer {
 public:
  explicit ServicePeer(PeerBehaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ServicePeer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  uint16_t port() const { return port_; }
  std::string request() {
    std::lock_guard<std::mutex> guard(mutex_);
    return request_;
  }
  int connections() const { return connections_; }

 private:
  // Bounded: one minute at most, in 100 ms polls.
  bool Wait(int fd, short events) {
    for (int i = 0; i < 600 && !stop_; ++i) {
      pollfd wait{fd, events, 0};
      if (poll(&wait, 1, 100) == 1) return true;
    }
    return false;
  }
  void Serve() {
    while (!stop_) {
      if (!Wait(listener_, POLLIN)) return;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      Answer(client);
      close(client);
    }
  }
  void Answer(int client) {
    if (behaviour_.neverRead) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    std::string got;
    char chunk[65536];
    while (got.size() < behaviour_.requestBytes && Wait(client, POLLIN)) {
      ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      request_ = got;
    }
    const std::string& response = behaviour_.response;
    const size_t piece = response.size() / static_cast<size_t>(behaviour_.pieces) + 1;
    for (size_t sent = 0; sent < response.size() && !stop_;) {
      if (sent > 0 && behaviour_.pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.pauseMs));
      const size_t end = std::min(response.size(), sent + piece);
      while (sent < end && Wait(client, POLLOUT)) {
        ssize_t n = send(client, response.data() + sent, end - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
    if (behaviour_.keepOpen) {
      while (Wait(client, POLLIN)) {
        if (recv(client, chunk, sizeof chunk, 0) <= 0) return;
      }
    }
  }

  PeerBehaviour behaviour_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

// A service registered through the runtime for as long as the object lives.
class Announcement {
 public:
  // `name` is UTF-8.
  Announcement(const char* name, uint16_t port, const char* type = "_sockwell._tcp", const char* domain = "local.") {
    CFStringRef domainText = CFStringCreateWithCString(nullptr, domain, kCFStringEncodingUTF8);
    CFStringRef typeText = CFStringCreateWithCString(nullptr, type, kCFStringEncodingUTF8);
    CFStringRef nameText = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    service_ = CFNetServiceCreate(nullptr, domainText, typeText, nameText, port);
    CFRelease(domainText);
    CFRelease(typeText);
    CFRelease(nameText);
    CFStreamError error{};
    registered_ = service_ && CFNetServiceRegisterWithOptions(service_, 0, &error);
  }
  ~Announcement() {
    if (!service_) return;
    CFNetServiceCancel(service_);
    CFRelease(service_);
  }
  bool registered() const { return registered_; }

 private:
  CFNetServiceRef service_ = nullptr;
  bool registered_ = false;
};

}  // namespace discoverytest
