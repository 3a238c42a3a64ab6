#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/fault_injection.h"
#include "platform/posix/internal.h"
#include "platform/socket_wait.h"

namespace plat::posix {

namespace {

// Handles run from kFirstSocketHandle, a value no descriptor is likely to
// have (a descriptor passed where a handle belongs fails instead of working
// by chance), to kLastSocketHandle, and then start over, passing over every
// handle still live. A closed handle thus comes back only after every other
// handle of the range has been given out since: the longest that a handle
// kept after its close stays dead, and the supply never runs out for good.
struct SocketTable {
  std::mutex lock;
  std::unordered_map<SocketHandle, SocketRef> entries;  // guarded by lock
  // The handle to try first for the next socket; always in the range.
  SocketHandle nextHandle = kFirstSocketHandle;  // guarded by lock
};

SocketHandle HandleAfter(SocketHandle handle) {
  return handle == kLastSocketHandle ? kFirstSocketHandle : handle + 1;
}

// Gives out the first handle from `nextHandle` on that no live socket has;
// kInvalidSocket when every handle of the range is live. Called with the
// table's lock held. Each live handle holds the search up by one step at
// most, so it ends within entries.size() + 1 steps.
SocketHandle TakeHandle(SocketTable& table) {
  constexpr int64_t kRange = int64_t{kLastSocketHandle} - kFirstSocketHandle + 1;
  if (static_cast<int64_t>(table.entries.size()) >= kRange) return kInvalidSocket;
  SocketHandle handle = table.nextHandle;
  while (table.entries.contains(handle)) handle = HandleAfter(handle);
  table.nextHandle = HandleAfter(handle);
  return handle;
}

SocketTable& Table() {
  // Never destroyed: detached threads may still close sockets while the
  // process exits.
  static SocketTable* table = new SocketTable;
  return *table;
}

}  // namespace

SocketEntry::~SocketEntry() {
  if (!borrowed) close(fd);
  const int wake = wakeFd.load();
  if (wake >= 0) close(wake);
}

SocketRef RegisterSocket(int fd, SocketType type, bool borrowed) {
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const SocketHandle handle = TakeHandle(table);
  if (handle == kInvalidSocket) {
    if (!borrowed) close(fd);
    Fail(kTooManySockets);
    return nullptr;
  }
  SocketRef entry(new (std::nothrow) SocketEntry(handle, fd, type));
  if (entry == nullptr) {
    if (!borrowed) close(fd);
    Fail(kNoBufferSpace);
    return nullptr;
  }
  entry->borrowed = borrowed;
  table.entries.emplace(handle, entry);
  return entry;
}

// The descriptor (and for a datagram socket the count of waits) and
// `closed` are all sequentially consistent: a close stores `closed` and then
// loads the descriptor, a waiter puts the descriptor in place and then loads
// `closed` (WaitForSocket does, before each poll). Either the close finds the
// descriptor and signals it, or the waiter finds the socket closed; a wait
// can never miss its close.
int WakeDescriptorOf(SocketEntry& entry) {
  int wake = entry.wakeFd.load();
  if (wake >= 0) return wake;
  const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return -1;
  // Two first waits may race: one descriptor is kept, the other closed.
  if (entry.wakeFd.compare_exchange_strong(wake, made)) return made;
  close(made);
  return wake;
}

SocketRef AcquireSocket(SocketHandle handle) {
  SocketTable& table = Table();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.entries.find(handle);
    if (found != table.entries.end()) return found->second;
  }
  Fail(kNotSocket);
  return nullptr;
}

SocketRef RetireSocket(SocketHandle handle) {
  SocketRef entry;
  {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.entries.find(handle);
    if (found == table.entries.end()) return nullptr;
    entry = std::move(found->second);
    table.entries.erase(found);
  }
  entry->closed.store(true);
  // The system reports ENOTCONN for an unconnected datagram socket and
  // wakes its waits all the same.
  if (entry->type == SocketType::Datagram && entry->datagramWaits.load() > 0) shutdown(entry->fd, SHUT_RDWR);
  // No descriptor: nobody has waited on the socket yet, and a wait to come
  // sees `closed` (see WakeDescriptorOf).
  const int wake = entry->wakeFd.load();
  if (wake >= 0) {
    uint64_t one = 1;
    // Cannot fail short of the counter overflowing, which one write per
    // socket never does.
    [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
  }
  return entry;
}

}  // namespace plat::posix

namespace plat {

int64_t LiveSocketCount() {
  posix::SocketTable& table = posix::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return static_cast<int64_t>(table.entries.size());
}

}  // namespace plat

namespace plat::faults {

void SetNextSocketHandle(int32_t handle) {
  posix::SocketTable& table = posix::Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const bool inRange = handle >= kFirstSocketHandle && handle <= kLastSocketHandle;
  table.nextHandle = inRange ? handle : kFirstSocketHandle;
}

}  // namespace plat::faults
