#include "frame/library_threads.h"

#include <atomic>

#include "frame/thread_stack.h"
#include "platform/threads.h"

namespace frame {

namespace {

// 0 until first read.
std::atomic<size_t> threadStack{0};

}  // namespace

size_t LibraryThreadStack() {
  size_t stack = threadStack.load(std::memory_order_relaxed);
  if (stack != 0) return stack;
  stack = ReadThreadStackSetting();
  threadStack.store(stack, std::memory_order_relaxed);
  return stack;
}

void RefreshThreadStack() { threadStack.store(ReadThreadStackSetting(), std::memory_order_relaxed); }

namespace {

// Every thread of the command library, so that its unload can join them:
// made by the first start, freed by the join that finds none left.
std::atomic<plat::ThreadGroupHandle> libraryThreads{nullptr};

plat::ThreadGroupHandle LibraryThreads() {
  plat::ThreadGroupHandle group = libraryThreads.load(std::memory_order_acquire);
  if (group) return group;
  plat::ThreadGroupHandle made = plat::CreateThreadGroup();
  if (!made) return nullptr;
  if (libraryThreads.compare_exchange_strong(group, made, std::memory_order_acq_rel)) return made;
  (void)plat::CloseThreadGroup(made);  // another start made it first
  return group;
}

}  // namespace

bool StartLibraryThread(plat::ThreadFunction body, void* argument) {
  plat::ThreadGroupHandle group = LibraryThreads();
  return group && plat::StartGroupThread(group, body, argument, LibraryThreadStack());
}

bool JoinLibraryThreads(uint32_t timeoutMs) {
  plat::ThreadGroupHandle group = libraryThreads.load(std::memory_order_acquire);
  if (!group) return true;
  if (!plat::WaitForThreadGroup(group, timeoutMs)) return false;
  libraryThreads.store(nullptr, std::memory_order_release);
  return plat::CloseThreadGroup(group);
}

}  // namespace frame
