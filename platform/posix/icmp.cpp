// The ICMP echo service over an ICMP socket of the system.
//
// Two kinds of socket serve: the unprivileged ICMP datagram socket, which the
// system grants to the groups in net.ipv4.ping_group_range, and the raw ICMP
// socket, which needs CAP_NET_RAW. The datagram socket gets only its own
// replies, with the identifier rewritten to its local "port", and its error
// answers through the error queue; the raw socket sees every ICMP message of
// the machine behind an IP header, so it filters them by identifier as well.
// Either way a reply belongs to the request with the same sequence number.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/netinfo.h"
#include "platform/posix/internal.h"

namespace plat {

struct IcmpService {
  int fd = -1;
  bool raw = false;
  uint16_t identifier = 0;  // ours on a raw socket; the system's on a datagram one
  uint16_t sequence = 0;
};

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;
constexpr size_t kIcmpHeader = 8;
// Bounds the datagrams looked at per echo, so that a flood of foreign ICMP
// traffic on a raw socket cannot keep a call going past its deadline.
constexpr int kMaxDatagramsPerEcho = 10000;

struct ErrorStatusMapping {
  uint8_t type;
  int code;  // -1: any code
  uint32_t status;
};

constexpr ErrorStatusMapping kErrorStatuses[] = {
    {kDestinationUnreachable, 0, kIcmpNetUnreachable},
    {kDestinationUnreachable, 1, kIcmpHostUnreachable},
    {kDestinationUnreachable, 2, kIcmpProtocolUnreachable},
    {kDestinationUnreachable, 3, kIcmpPortUnreachable},
    {kDestinationUnreachable, 4, kIcmpPacketTooBig},
    {kDestinationUnreachable, 5, kIcmpBadRoute},
    {kDestinationUnreachable, 6, kIcmpNetUnreachable},
    {kDestinationUnreachable, 9, kIcmpNetUnreachable},
    {kDestinationUnreachable, 11, kIcmpNetUnreachable},
    {kDestinationUnreachable, -1, kIcmpHostUnreachable},
    {kTimeExceeded, 0, kIcmpTtlExpiredTransit},
    {kTimeExceeded, -1, kIcmpTtlExpiredReassembly},
    {kParameterProblem, -1, kIcmpParameterProblem},
    {kSourceQuench, -1, kIcmpSourceQuench},
};

uint32_t StatusOfError(uint8_t type, uint8_t code) {
  for (const ErrorStatusMapping& mapping : kErrorStatuses)
    if (mapping.type == type && (mapping.code < 0 || mapping.code == code)) return mapping.status;
  return kIcmpGeneralFailure;
}

struct SendErrorMapping {
  int error;
  uint32_t status;
};

constexpr SendErrorMapping kSendErrors[] = {
    {ENETUNREACH, kIcmpNetUnreachable}, {EHOSTUNREACH, kIcmpHostUnreachable}, {EACCES, kIcmpBadDestination},
    {EPERM, kIcmpBadDestination},       {EINVAL, kIcmpBadDestination},        {ENOBUFS, kIcmpNoResources},
    {ENOMEM, kIcmpNoResources},         {EMSGSIZE, kIcmpPacketTooBig},
};

uint32_t StatusOfSendError(int error) {
  for (const SendErrorMapping& mapping : kSendErrors)
    if (mapping.error == error) return mapping.status;
  return kIcmpGeneralFailure;
}

uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// What one received datagram means for the request in flight.
struct Verdict {
  bool matches = false;
  uint32_t status = kIcmpSuccess;
  uint8_t ttl = 0;
};

// An ICMP message (without IP header) received on the socket: an echo reply
// to our request, or an error answer that quotes our request.
Verdict Judge(const IcmpService& service, const uint8_t* icmp, size_t length, uint16_t sequence) {
  Verdict verdict;
  if (length < kIcmpHeader) return verdict;
  uint8_t type = icmp[0];
  if (type == kEchoReply) {
    if (Read16(icmp + 6) != sequence) return verdict;
    if (service.raw && Read16(icmp + 4) != service.identifier) return verdict;
    verdict.matches = true;
    return verdict;
  }
  if (!service.raw) return verdict;  // a datagram socket gets errors on its error queue
  if (type != kDestinationUnreachable && type != kTimeExceeded && type != kParameterProblem && type != kSourceQuench)
    return verdict;
  // The quoted request: its IP header, then at least the 8 bytes of its ICMP header.
  const uint8_t* quoted = icmp + kIcmpHeader;
  size_t quotedLength = length - kIcmpHeader;
  if (quotedLength < 20) return verdict;
  size_t headerLength = static_cast<size_t>(quoted[0] & 0x0F) * 4;
  if (headerLength < 20 || quoted[9] != IPPROTO_ICMP || quotedLength < headerLength + kIcmpHeader) return verdict;
  const uint8_t* request = quoted + headerLength;
  if (request[0] != kEchoRequest || Read16(request + 4) != service.identifier || Read16(request + 6) != sequence)
    return verdict;
  verdict.matches = true;
  verdict.status = StatusOfError(type, icmp[1]);
  return verdict;
}

// A header for recvmsg of one datagram: its bytes into `part`, its sender
// into `from`, its ancillary data into `control`, all of them the caller's
// and to outlive the header.
template <size_t kControl>
msghdr MessageInto(sockaddr_in& from, iovec& part, uint8_t (&control)[kControl]) {
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = kControl;
  return message;
}

// One error of the datagram socket's error queue; true when it answers the
// request with `sequence`.
bool TakeQueuedError(const IcmpService& service, uint16_t sequence, EchoReply* reply) {
  uint8_t quoted[576];
  uint8_t control[512];
  sockaddr_in offender{};
  iovec part{quoted, sizeof quoted};
  msghdr message = MessageInto(offender, part, control);
  ssize_t got = recvmsg(service.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (got < static_cast<ssize_t>(kIcmpHeader)) return false;
  if (Read16(quoted + 6) != sequence) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) continue;
    sock_extended_err error{};
    std::memcpy(&error, CMSG_DATA(header), sizeof error);
    if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
    const auto* source =
        reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(header))));
    sockaddr_in from{};
    std::memcpy(&from, source, sizeof from);
    reply->address = from.sin_addr.s_addr;
    reply->status = StatusOfError(error.ee_type, error.ee_code);
    return true;
  }
  return false;
}

}  // namespace

IcmpService* OpenIcmpService() {
  auto* service = new (std::nothrow) IcmpService;
  if (service == nullptr) {
    posix::Fail(kNoBufferSpace);
    return nullptr;
  }
  service->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (service->fd < 0) {
    service->fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    service->raw = true;
  }
  if (service->fd < 0) {
    int error = errno;
    delete service;
    posix::Fail(error == EPERM ? kAccessDenied : posix::WinSockErrorOf(error, SocketType::Datagram));
    return nullptr;
  }
  int on = 1;
  if (!service->raw) {
    setsockopt(service->fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    setsockopt(service->fd, SOL_IP, IP_RECVTTL, &on, sizeof on);
  } else {
    // The kernel drops every other kind of ICMP message before it reaches
    // us: the machine's own echo requests, redirects, timestamps ...
    icmp_filter filter{};
    filter.data = ~((1u << kEchoReply) | (1u << kDestinationUnreachable) | (1u << kSourceQuench) |
                    (1u << kTimeExceeded) | (1u << kParameterProblem));
    setsockopt(service->fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  // The identifier tells our requests from other programs' on a raw socket;
  // a fresh random one per handle keeps two handles of one process apart too.
  if (!RandomBytes(&service->identifier, sizeof service->identifier))
    service->identifier = static_cast<uint16_t>(getpid());
  if (!RandomBytes(&service->sequence, sizeof service->sequence)) service->sequence = 0;
  return service;
}

void CloseIcmpService(IcmpService* service) {
  if (service == nullptr) return;
  if (service->fd >= 0) close(service->fd);
  delete service;
}

bool IcmpUsesRawSocket(const IcmpService* service) { return service != nullptr && service->raw; }

uint32_t SendEcho(IcmpService* service, uint32_t destination, uint32_t timeoutMs, EchoReply* reply,
                  uint32_t* lastStatus) {
  uint32_t ignored = 0;
  if (lastStatus == nullptr) lastStatus = &ignored;
  if (service == nullptr || reply == nullptr || service->fd < 0) {
    *lastStatus = kIcmpBadRequest;
    return 0;
  }
  *reply = EchoReply{};
  uint16_t sequence = ++service->sequence;
  uint8_t request[kIcmpHeader] = {kEchoRequest,
                                  0,
                                  0,
                                  0,
                                  static_cast<uint8_t>(service->identifier >> 8),
                                  static_cast<uint8_t>(service->identifier),
                                  static_cast<uint8_t>(sequence >> 8),
                                  static_cast<uint8_t>(sequence)};
  uint16_t checksum = Checksum(request, sizeof request);
  request[2] = static_cast<uint8_t>(checksum >> 8);
  request[3] = static_cast<uint8_t>(checksum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  int64_t started = posix::MonotonicMilliseconds();
  if (sendto(service->fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
      0) {
    *lastStatus = StatusOfSendError(errno);
    return 0;
  }
  int64_t deadline = started + timeoutMs;
  uint8_t packet[1500];
  for (int looked = 0; looked < kMaxDatagramsPerEcho; ++looked) {
    int64_t now = posix::MonotonicMilliseconds();
    if (now >= deadline) break;
    pollfd wait{service->fd, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(std::min<int64_t>(deadline - now, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      *lastStatus = kIcmpGeneralFailure;
      return 0;
    }
    if (ready == 0) break;
    if ((wait.revents & POLLERR) != 0 && !service->raw) {
      if (TakeQueuedError(*service, sequence, reply)) {
        reply->roundTripMs = static_cast<uint32_t>(posix::MonotonicMilliseconds() - started);
        *lastStatus = reply->status;
        return 1;
      }
      // An error of an earlier request, or a pending error without a queue
      // entry: reading it clears it, so the next poll does not wake at once.
      int pending = 0;
      socklen_t pendingLength = sizeof pending;
      getsockopt(service->fd, SOL_SOCKET, SO_ERROR, &pending, &pendingLength);
      if ((wait.revents & POLLIN) == 0) continue;
    }
    sockaddr_in from{};
    uint8_t control[64];
    iovec part{packet, sizeof packet};
    msghdr message = MessageInto(from, part, control);
    ssize_t got = recvmsg(service->fd, &message, MSG_DONTWAIT);
    if (got < 0) continue;  // EAGAIN after a spurious wake-up, or an error the queue holds
    const uint8_t* icmp = packet;
    size_t length = static_cast<size_t>(got);
    uint8_t ttl = 0;
    if (service->raw) {
      // A raw socket hands the IP header over too.
      if (length < 20) continue;
      size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
      if (headerLength < 20 || headerLength > length) continue;
      ttl = packet[8];
      icmp += headerLength;
      length -= headerLength;
    } else {
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_IP && header->cmsg_type == IP_TTL) {
          int value = 0;
          std::memcpy(&value, CMSG_DATA(header), sizeof value);
          ttl = static_cast<uint8_t>(value);
        }
      }
    }
    Verdict verdict = Judge(*service, icmp, length, sequence);
    if (!verdict.matches) continue;
    if (verdict.status == kIcmpSuccess && from.sin_addr.s_addr != destination) continue;
    reply->address = from.sin_addr.s_addr;
    reply->status = verdict.status;
    reply->ttl = ttl;
    reply->roundTripMs = static_cast<uint32_t>(posix::MonotonicMilliseconds() - started);
    *lastStatus = reply->status;
    return 1;
  }
  *lastStatus = kIcmpTimedOut;
  return 0;
}

}  // namespace plat
