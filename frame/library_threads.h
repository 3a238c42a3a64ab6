// The command library's threads: every one it starts (listener, receive
// workers, receive and send threads) goes through StartLibraryThread, with
// the library's stack, into one group that the unload joins once the
// shared state's counts have reached 0 (net/listener.cpp), before the
// shared state goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"

namespace frame {

// Starts a thread of the command library with the library's stack. Every
// such thread is joinable and kept in one group, whose ended threads are
// joined as the next one starts.
bool StartLibraryThread(plat::ThreadFunction body, void* argument);
// Joins every thread of the library, waiting at most `timeoutMs` in all
// (the unload, once the counts have reached 0); true when none is left.
bool JoinLibraryThreads(uint32_t timeoutMs);

// The stack of every thread the command library starts
// (frame/thread_stack.h): read on first use and again by RefreshThreadStack
// (each TCP.OpenServer), so a thread start does not read the settings store.
size_t LibraryThreadStack();
void RefreshThreadStack();

}  // namespace frame
