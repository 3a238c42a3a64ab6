#include <cstring>
#include <vector>

#include "platform/netinfo.h"
#include "platform/sockets.h"
#include "platform/thread_safety.h"
#include "platform/threads.h"
#include "resolve/dns_client.h"
#include "resolve/dns_message.h"

namespace resolve {

namespace {

// The socket of one exchange; closed on every path out.
class ExchangeSocket {
 public:
  ExchangeSocket() : handle_(plat::OpenSocket(plat::SocketType::Datagram)) {}
  ~ExchangeSocket() {
    if (handle_ != plat::kInvalidSocket) plat::CloseSocket(handle_);
  }
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;
  plat::SocketHandle handle() const { return handle_; }

 private:
  plat::SocketHandle handle_;
};

// The server's address in network order; false when it has none.
bool ServerAddress(const std::string& server, uint32_t* address) {
  if (server.empty()) return false;
  *address = plat::ParseAddress(server.c_str());
  if (*address != plat::kAddressNone) return true;
  plat::HostEntry entry;
  if (!plat::ResolveHostName(server.c_str(), &entry)) return false;
  *address = entry.addresses.front();
  return true;
}

char Lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// An answer to `query`: response bit set, same ID, one question and that
// question the one asked (the name compared without regard to case).
bool Answers(const std::vector<uint8_t>& query, const uint8_t* answer, size_t length) {
  if (length < query.size()) return false;
  if (answer[0] != query[0] || answer[1] != query[1]) return false;
  if ((answer[2] & 0x80) == 0) return false;
  if (answer[4] != 0 || answer[5] != 1) return false;
  for (size_t i = kHeaderSize; i < query.size(); ++i)
    if (Lower(answer[i]) != Lower(query[i])) return false;
  return true;
}

uint64_t NowMs() { return plat::ElapsedClock100ns() / 10000; }

// Query IDs from the system's random source, drawn a batch at a time (one
// system call per 32 queries rather than one each); each value drawn is
// used once. One batch for the library, under a lock: the queries come from
// the host's thread, and a thread-local would put the batch in the
// compiler's emulated thread storage on Windows, whose clean-up at a
// thread's end runs from this library though it may be unloaded by then.
constexpr size_t kQueryIdBatch = 32;
struct QueryIds {
  plat::SpinLock lock;
  uint16_t batch[kQueryIdBatch] SOCK_GUARDED_BY(lock) = {};
  size_t next SOCK_GUARDED_BY(lock) = kQueryIdBatch;
};
QueryIds queryIds;

bool NextQueryId(uint16_t* id) {
  plat::ScopedLock guard(queryIds.lock);
  if (queryIds.next == kQueryIdBatch) {
    if (!plat::RandomBytes(queryIds.batch, sizeof queryIds.batch)) return false;
    queryIds.next = 0;
  }
  *id = queryIds.batch[queryIds.next];
  queryIds.batch[queryIds.next++] = 0;
  return true;
}

// Datagrams looked at per exchange before it gives up; the deadline bounds
// the time, this the work a flood of strays can cause.
constexpr int kMaxDatagrams = 10000;

}  // namespace

ExchangeResult DnsExchange(const std::string& name, uint16_t type, uint8_t* buffer, size_t capacity, size_t* received) {
  if (received != nullptr) *received = 0;
  if (buffer == nullptr || capacity < kHeaderSize) return ExchangeResult::Failed;
  uint16_t id = 0;
  if (!NextQueryId(&id)) return ExchangeResult::Failed;
  std::vector<uint8_t> query = BuildQuery(id, name, type);
  if (query.empty()) return ExchangeResult::BadName;

  const ExchangeSettings settings = ReadExchangeSettings();
  uint32_t server = 0;
  if (!ServerAddress(settings.nameServer, &server)) return ExchangeResult::Failed;
  plat::SocketAddress to = plat::MakeSocketAddress(0, kDnsPort);
  to.address = server;  // already in network order

  ExchangeSocket socket;
  if (socket.handle() == plat::kInvalidSocket) return ExchangeResult::Failed;
  const uint32_t timeoutMs = settings.timeoutMs;
  if (plat::SendToSocket(socket.handle(), query.data(), static_cast<int32_t>(query.size()), 0, to) !=
      static_cast<int32_t>(query.size()))
    return ExchangeResult::Failed;
  const uint64_t deadline = NowMs() + timeoutMs;

  const int32_t room = static_cast<int32_t>(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity);
  for (int looked = 0; looked < kMaxDatagrams; ++looked) {
    uint64_t now = NowMs();
    if (now >= deadline) return ExchangeResult::TimedOut;
    if (plat::SetSocketOption(socket.handle(), plat::SocketOption::ReceiveTimeout,
                              static_cast<int32_t>(deadline - now)) != 0)
      return ExchangeResult::Failed;
    plat::SocketAddress from;
    int32_t got = plat::RecvFromSocket(socket.handle(), buffer, room, 0, &from);
    if (got == plat::kSocketError) {
      int32_t error = plat::LastSocketError();
      if (error == plat::kTimedOut) return ExchangeResult::TimedOut;
      // A datagram too long for the buffer, or an ICMP error of an earlier
      // datagram, is dropped like any other stray: the wait goes on.
      if (error == plat::kMessageSize || error == plat::kConnectionReset) continue;
      return ExchangeResult::Failed;
    }
    if (from.address != server || from.port != to.port) continue;
    if (!Answers(query, buffer, static_cast<size_t>(got))) continue;
    if (received != nullptr) *received = static_cast<size_t>(got);
    return ExchangeResult::Done;
  }
  return ExchangeResult::TimedOut;
}

}  // namespace resolve
