// The system's part of the socket table and of the waits of blocking calls:
// entries with their wake descriptors, and poll.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <shared_mutex>

#include "platform/posix/internal.h"

namespace plat::posix {

namespace {

// More slots than the system gives descriptors to a process (its ceiling,
// fs.nr_open, is 2^20 by default), so the table never runs out before the
// descriptors do.
constexpr uint32_t kSocketSlots = 1u << 20;

struct Table {
  std::shared_mutex lock;
  common::SocketTable sockets{};
};

Table& TheTable() {
  // Never destroyed: detached threads may still close sockets while the
  // process exits. The slots are zero pages until a socket takes one.
  static Table* table = [] {
    auto* made = new Table;
    made->sockets.slotCount = kSocketSlots;
    made->sockets.slots = static_cast<common::SocketEntry**>(std::calloc(kSocketSlots, sizeof(common::SocketEntry*)));
    if (made->sockets.slots == nullptr) std::abort();
    return made;
  }();
  return *table;
}

thread_local common::SocketThreadState socketThread;

// The wake descriptor of a stream socket, made by the first caller; -1 when
// the system has none to give (out of descriptors). A close that came before
// the descriptor was in place is seen by the caller's next look at `closed`.
//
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

short EventsOf(common::Interest interest) {
  switch (interest) {
    case common::Interest::Read:
      return POLLIN;
    case common::Interest::Urgent:
      return POLLPRI;
    case common::Interest::Write:
      break;
  }
  return POLLOUT;
}

}  // namespace

}  // namespace plat::posix

namespace plat::common::native {

using posix::Native;

SocketThreadState& CurrentSocketThread() { return posix::socketThread; }

SocketTable& Sockets() { return posix::TheTable().sockets; }

void LockSockets(bool exclusive) {
  std::shared_mutex& lock = posix::TheTable().lock;
  exclusive ? lock.lock() : lock.lock_shared();
}

void UnlockSockets(bool exclusive) {
  std::shared_mutex& lock = posix::TheTable().lock;
  exclusive ? lock.unlock() : lock.unlock_shared();
}

int64_t MonotonicMilliseconds() { return posix::MonotonicMilliseconds(); }

SocketEntry* NewEntry(NativeSocket socket, SocketType type, bool borrowed) {
  auto* entry = new (std::nothrow) posix::SocketEntry(static_cast<int>(socket));
  if (entry == nullptr) {
    if (!borrowed) close(static_cast<int>(socket));
    return nullptr;
  }
  entry->type = type;
  return entry;
}

void DestroyEntry(SocketEntry* entry) {
  posix::SocketEntry* own = &Native(*entry);
  // A borrowed descriptor is its owner's to close; the entry set nothing up
  // on it.
  if (!own->borrowed) close(own->fd);
  const int wake = own->wakeFd.load();
  if (wake >= 0) close(wake);
  delete own;
}

void WakeWaiters(SocketEntry& entry) {
  posix::SocketEntry& own = Native(entry);
  // The system reports ENOTCONN for an unconnected datagram socket and
  // wakes its waits all the same.
  if (own.type == SocketType::Datagram && own.datagramWaits.load() > 0) shutdown(own.fd, SHUT_RDWR);
  // No descriptor: nobody has waited on the socket yet, and a wait to come
  // sees `closed` (see WakeDescriptorOf).
  const int wake = own.wakeFd.load();
  if (wake >= 0) {
    uint64_t one = 1;
    // Cannot fail short of the counter overflowing, which one write per
    // socket never does.
    [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
  }
}

void BeginWait(SocketEntry& entry) {
  posix::SocketEntry& own = Native(entry);
  // A datagram socket is woken by its close's shutdown (see SocketEntry).
  if (own.type == SocketType::Datagram) {
    own.datagramWaits.fetch_add(1);
  } else {
    posix::WakeDescriptorOf(own);
  }
}

void EndWait(SocketEntry& entry) {
  if (entry.type == SocketType::Datagram) Native(entry).datagramWaits.fetch_sub(1);
}

int QuietSliceMs(const SocketEntry& entry, WaitPurpose) {
  // Without a wake descriptor (the process is out of them) the wait looks at
  // `closed` every slice instead: a close then ends it a slice late at most.
  const bool sliced = entry.type == SocketType::Stream && Native(entry).wakeFd.load() < 0;
  return sliced ? kHookSliceMs : -1;
}

// poll reports readiness to every waiter.
bool RetriesAfterQuietSlice(WaitPurpose) { return false; }

SliceResult WaitSlice(SocketEntry& entry, Interest interest, WaitPurpose, int sliceMs) {
  posix::SocketEntry& own = Native(entry);
  const int wake = own.type == SocketType::Datagram ? -1 : own.wakeFd.load();
  pollfd watched[2] = {{own.fd, posix::EventsOf(interest), 0}, {wake, POLLIN, 0}};
  const int ready = poll(watched, wake >= 0 ? 2 : 1, sliceMs);
  if (ready < 0) return errno == EINTR ? SliceResult::Interrupted : SliceResult::Failed;
  if (watched[1].revents != 0) return SliceResult::Woken;
  if (ready > 0 && watched[0].revents != 0) return SliceResult::Ready;
  return SliceResult::Quiet;
}

}  // namespace plat::common::native

namespace plat {

bool DispatchThreadMessage() { return false; }

}  // namespace plat
