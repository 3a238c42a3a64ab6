// The data threads of the library: how they start, and the three send
// threads.
#pragma once

#include "frame/shared_state.h"

namespace transfer {

enum class DataThreadKind { File = 1, Text = 2, Binary = 3 };

// Starts the thread of `kind` on `connection`, whose lock the caller holds
// and hands over. threadCount is raised before the thread starts (so a
// close right after sees it) and lowered again when it cannot start: then
// "Create Data Thread Failed" is shown with logging on, false is returned,
// and the caller still holds the lock and undoes the rest.
bool StartDataThread(frame::Connection& connection, DataThreadKind kind);

// The stack of every thread the command library starts, from the setting
// ThreadStackKB under SOFTWARE\Sockwell: read on first use and again by
// RefreshThreadStack (each TCP.OpenServer), so a thread start never reads
// the settings store.
inline constexpr const char* kThreadStackValue = "ThreadStackKB";
size_t LibraryThreadStack();
void RefreshThreadStack();

}  // namespace transfer
