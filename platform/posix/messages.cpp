#include "platform/messages.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/posix/internal.h"
#include "platform/threads.h"

namespace plat {

namespace {

// ---- Registered messages -------------------------------------------------

constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

struct MessageRegistry {
  std::mutex lock;
  std::unordered_map<std::string, uint32_t> ids;  // guarded by lock; by lower-case name
  uint32_t next = kFirstRegisteredMessage;        // guarded by lock
};

MessageRegistry& Registry() {
  static MessageRegistry* registry = new MessageRegistry;  // lives as long as the process
  return *registry;
}

// ---- Window queues ---------------------------------------------------------

// One window's queue. Posters append under `lock`; the queue is unbounded so
// a poster never waits and no message is lost. Shared ownership lets a taker
// that is waiting keep the queue alive while the window is destroyed.
struct WindowQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<WindowMessage> messages;  // guarded by lock
  bool destroyed = false;              // guarded by lock
};

struct WindowTable {
  std::mutex lock;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowQueue>> windows;  // guarded by lock
  // Handles count up and are never handed out twice, so a message posted to
  // a destroyed window can never reach a newer one.
  WindowHandle nextHandle = 1;  // guarded by lock
};

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;
  return *table;
}

std::shared_ptr<WindowQueue> FindWindow(WindowHandle window) {
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  return found == table.windows.end() ? nullptr : found->second;
}

// ---- Message box -----------------------------------------------------------

struct PresenterSlot {
  std::mutex lock;
  MessageBoxPresenter presenter;  // guarded by lock
};

PresenterSlot& Presenter() {
  static PresenterSlot* slot = new PresenterSlot;
  return *slot;
}

}  // namespace

uint32_t RegisterMessage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  // Kept by the name's lower-case form: names differing in case only are
  // one name, as the atoms of Windows are.
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  MessageRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.ids.find(key);
  if (found != registry.ids.end()) return found->second;
  if (registry.next > kLastRegisteredMessage) return 0;
  uint32_t id = registry.next++;
  registry.ids.emplace(std::move(key), id);
  return id;
}

WindowHandle CreateMessageWindow() {
  auto queue = std::make_shared<WindowQueue>();
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> guard(table.lock);
  WindowHandle handle = table.nextHandle++;
  table.windows.emplace(handle, std::move(queue));
  return handle;
}

void DestroyMessageWindow(WindowHandle window) {
  std::shared_ptr<WindowQueue> queue;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.windows.find(window);
    if (found == table.windows.end()) return;
    queue = std::move(found->second);
    table.windows.erase(found);
  }
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->destroyed = true;
  queue->messages.clear();
  queue->arrived.notify_all();
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t firstParam, intptr_t secondParam) {
  std::shared_ptr<WindowQueue> queue = FindWindow(window);
  if (queue == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->destroyed) return false;
    queue->messages.push_back(WindowMessage{window, message, firstParam, secondParam});
  }
  // Woken after the lock is let go, so the taker does not wake only to wait
  // for it; `queue` keeps the queue alive for the call.
  queue->arrived.notify_one();
  return true;
}

bool TakeWindowMessage(WindowHandle window, WindowMessage* message, uint32_t timeoutMs) {
  std::shared_ptr<WindowQueue> queue = FindWindow(window);
  if (queue == nullptr || message == nullptr) return false;
  std::unique_lock<std::mutex> guard(queue->lock);
  auto ready = [&] { return queue->destroyed || !queue->messages.empty(); };
  if (!posix::WaitFor(queue->arrived, guard, timeoutMs, ready)) return false;
  if (queue->destroyed || queue->messages.empty()) return false;
  *message = queue->messages.front();
  queue->messages.pop_front();
  return true;
}

size_t PendingWindowMessages(WindowHandle window) {
  std::shared_ptr<WindowQueue> queue = FindWindow(window);
  if (queue == nullptr) return 0;
  std::lock_guard<std::mutex> guard(queue->lock);
  return queue->messages.size();
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  PresenterSlot& slot = Presenter();
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.presenter = std::move(presenter);
}

void ShowMessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption) {
  // A copy, so the presenter runs without the lock: it is modal and may take
  // as long as the user does, and may show another box itself.
  MessageBoxPresenter presenter;
  {
    PresenterSlot& slot = Presenter();
    std::lock_guard<std::mutex> guard(slot.lock);
    presenter = slot.presenter;
  }
  if (presenter) {
    presenter(owner, text, caption);
    return;
  }
  std::string line = posix::Utf16ToUtf8(caption) + ": " + posix::Utf16ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plat
