// The never-reused handle table and the per-thread last error and hook.
#include "platform/common/socket_layer.h"
#include "platform/fault_injection.h"
#include "platform/socket_wait.h"

namespace plat::common {

namespace {

// Handles run from kFirstSocketHandle, a value no system socket is likely
// to have (a system socket passed where a handle belongs fails instead of
// working by chance), to kLastSocketHandle, and then start over, passing
// over every handle whose slot is still taken. A closed handle thus comes
// back only after the rest of the range has been given out since: the
// longest that a handle kept after its close stays dead, and the supply
// never runs out for good.
SocketHandle HandleAfter(SocketHandle handle) { return handle == kLastSocketHandle ? kFirstSocketHandle : handle + 1; }

SocketEntry*& SlotOf(SocketTable& table, SocketHandle handle) {
  return table.slots[static_cast<uint32_t>(handle) & (table.slotCount - 1)];
}

void Release(SocketEntry* entry) {
  if (entry != nullptr && entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1) native::DestroyEntry(entry);
}

// Holds the table's lock for a scope.
class TableLock {
 public:
  explicit TableLock(bool exclusive) : exclusive_(exclusive) { native::LockSockets(exclusive_); }
  ~TableLock() { native::UnlockSockets(exclusive_); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  const bool exclusive_;
};

}  // namespace

SocketRef::SocketRef(const SocketRef& other) : entry_(other.entry_) {
  if (entry_ != nullptr) entry_->references.fetch_add(1, std::memory_order_relaxed);
}

SocketRef::~SocketRef() { Release(entry_); }

SocketRef RegisterSocket(NativeSocket socket, SocketType type, bool borrowed) {
  SocketEntry* entry = native::NewEntry(socket, type, borrowed);
  if (entry == nullptr) {
    Fail(kNoBufferSpace);
    return SocketRef();
  }
  entry->type = type;
  // Before the entry can be destroyed (a full table below): the release
  // must leave a borrowed socket open.
  entry->borrowed = borrowed;
  entry->references.store(2);  // the table's and the caller's

  SocketHandle handle = 0;
  {
    TableLock guard(true);
    SocketTable& table = native::Sockets();
    if (table.nextHandle < kFirstSocketHandle) table.nextHandle = kFirstSocketHandle;
    // Any slotCount handles in a row have slots of their own, so the search
    // ends there with every slot taken.
    for (uint32_t tries = 0; tries < table.slotCount; ++tries) {
      const SocketHandle candidate = table.nextHandle;
      table.nextHandle = HandleAfter(candidate);
      if (SlotOf(table, candidate) == nullptr) {
        handle = candidate;
        break;
      }
    }
    if (handle != 0) {
      entry->handle = handle;
      SlotOf(table, handle) = entry;
      ++table.live;
    }
  }
  if (handle == 0) {
    entry->references.store(1);
    Release(entry);
    Fail(kTooManySockets);
    return SocketRef();
  }
  return SocketRef(entry);
}

SocketRef AcquireSocket(SocketHandle handle) {
  SocketEntry* found = nullptr;
  if (handle > 0) {
    TableLock guard(false);
    SocketEntry* entry = SlotOf(native::Sockets(), handle);
    if (entry != nullptr && entry->handle == handle) {
      entry->references.fetch_add(1, std::memory_order_relaxed);
      found = entry;
    }
  }
  if (found == nullptr) Fail(kNotSocket);
  return SocketRef(found);
}

SocketRef RetireSocket(SocketHandle handle) {
  SocketEntry* found = nullptr;
  if (handle > 0) {
    TableLock guard(true);
    SocketTable& table = native::Sockets();
    SocketEntry*& slot = SlotOf(table, handle);
    if (slot != nullptr && slot->handle == handle) {
      found = slot;  // the table's reference passes to the caller
      slot = nullptr;
      --table.live;
    }
  }
  if (found == nullptr) return SocketRef();
  // Every waiter, present and future, is woken; the flag, not the system's
  // numbers for an aborted call, tells them why.
  found->closed.store(true);
  native::WakeWaiters(*found);
  return SocketRef(found);
}

int32_t ErrorOfCall(const SocketEntry& entry, int32_t code) {
  if (entry.closed.load()) return kNotSocket;
  if (code == kConnectionRefused && entry.type == SocketType::Datagram) return kConnectionReset;
  return code == 0 ? kNetworkDown : code;
}

int32_t Fail(int32_t code) {
  native::CurrentSocketThread().lastSocketError = code;
  return kSocketError;
}

}  // namespace plat::common

namespace plat {

int64_t LiveSocketCount() {
  common::native::LockSockets(false);
  const int64_t live = common::native::Sockets().live;
  common::native::UnlockSockets(false);
  return live;
}

int32_t LastSocketError() { return common::native::CurrentSocketThread().lastSocketError; }
void SetLastSocketError(int32_t code) { common::native::CurrentSocketThread().lastSocketError = code; }

BlockingHook SetBlockingHook(BlockingHook hook) {
  common::SocketThreadState& thread = common::native::CurrentSocketThread();
  BlockingHook previous = thread.hook;
  thread.hook = hook;
  return previous;
}

void UnhookBlockingHook() { common::native::CurrentSocketThread().hook = nullptr; }

int32_t CancelBlockingCall() {
  common::SocketThreadState& thread = common::native::CurrentSocketThread();
  if (!thread.inBlockingCall) return common::Fail(kInvalidArgument);
  thread.cancelRequested = true;
  return 0;
}

}  // namespace plat

namespace plat::faults {

void SetNextSocketHandle(int32_t handle) {
  common::native::LockSockets(true);
  const bool inRange = handle >= kFirstSocketHandle && handle <= kLastSocketHandle;
  common::native::Sockets().nextHandle = inRange ? handle : kFirstSocketHandle;
  common::native::UnlockSockets(true);
}

}  // namespace plat::faults
