#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/posix/internal.h"
#include "platform/socket_wait.h"

namespace plat::posix {

namespace {

// Handles count up from a value no descriptor is likely to have, so that a
// descriptor passed where a handle belongs fails instead of working by
// chance. They are never handed out twice: running out ends the supply.
constexpr SocketHandle kFirstHandle = 0x4000;

struct SocketTable {
  std::mutex lock;
  std::unordered_map<SocketHandle, SocketRef> entries;  // guarded by lock
  SocketHandle nextHandle = kFirstHandle;              // guarded by lock
};

SocketTable& Table() {
  // Never destroyed: detached threads may still close sockets while the
  // process exits.
  static SocketTable* table = new SocketTable;
  return *table;
}

}  // namespace

SocketEntry::~SocketEntry() {
  close(fd);
  close(wakeFd);
}

SocketRef RegisterSocket(int fd, SocketType type) {
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    int error = errno;
    close(fd);
    Fail(WinSockErrorOf(error, type));
    return nullptr;
  }
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.nextHandle == std::numeric_limits<SocketHandle>::max()) {
    close(fd);
    close(wakeFd);
    Fail(kTooManySockets);
    return nullptr;
  }
  SocketRef entry(new (std::nothrow) SocketEntry(table.nextHandle, fd, wakeFd, type));
  if (entry == nullptr) {
    close(fd);
    close(wakeFd);
    Fail(kNoBufferSpace);
    return nullptr;
  }
  table.entries.emplace(table.nextHandle++, entry);
  return entry;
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
  uint64_t one = 1;
  // Cannot fail short of the counter overflowing, which one write per
  // socket never does.
  [[maybe_unused]] ssize_t written = write(entry->wakeFd, &one, sizeof one);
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
