// How the data threads start (StartDataThread, through
// frame::StartLibraryThread) and the three send threads. The receive
// thread's body is in transfer/receive_thread.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/shared_state.h"
#include "platform/threads.h"

namespace transfer {

// TextRest, BinaryRest and FileRest finish an answer the command began in place
// (SendAnswer): they send what the system did not take at once and run
// only the end steps.
enum class DataThreadKind { File = 1, Text = 2, Binary = 3, TextRest = 4, BinaryRest = 5, FileRest = 6 };

// Starts the thread of `kind` on `connection`. threadCount is raised before
// the thread starts (so a close right after sees it) and lowered again when
// it cannot start: then "Create Data Thread Failed" is shown with logging
// on, false is returned, and the caller undoes the rest.
//
// The caller holds the connection's lock and hands it over (it still holds
// it after a false; after a true it lets it go, ConnectionLock::LetGo).
bool StartDataThread(frame::Connection& connection, DataThreadKind kind) SOCK_REQUIRES(connection.lock);

// The answer of a send command whose send.block holds all its send.length
// bytes (`kind` Text or Binary, the thread it would have had), on the
// command's thread (which holds the connection lock): the start steps run
// here, then the connection takes what it takes without waiting (4 MB at
// most, so the host's thread is soon back even for a reader that keeps
// up). All of
// it (or a failure): the end steps run here too, the buffers are freed
// here and no "MEMORY CLEANUP" is posted; the record is Closed or Active
// and the lock given back on return. A rest: it goes to a send thread,
// which the lock is handed to and which runs only the end steps. Either
// way the request this answers has ended its dispatch on return, so the
// session's next request may be dispatched while the rest goes out.
// False: no thread could start for the rest; the caller holds the lock
// still, and closes the record (part of the answer may be on the wire).
// True: the lock has left the caller (ConnectionLock::LetGo).
bool SendAnswer(frame::Connection& connection, DataThreadKind kind) SOCK_REQUIRES(connection.lock);
// The same for TCP.SendFileData's answer: the prefix and the file's
// chunks go out here while the connection takes each whole at once; a
// rest (of the prefix, of a chunk, and the file behind it) goes to a
// thread. The file is closed and its chunk buffer freed by whoever ends
// the answer. False as above (the file still open).
bool SendFileAnswer(frame::Connection& connection) SOCK_REQUIRES(connection.lock);
// The request a send answers leaves the dispatch as its answer is handed
// to its send thread (called under the lock, before the start): from here
// the session's next request may be dispatched, and a slow reader holds
// only its own record.
void HandOffDispatch(frame::Connection& connection);
// Announces the open dispatch once the thread has the answer.
void AnnounceHandOff(frame::Connection& connection);

}  // namespace transfer
