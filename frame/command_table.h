// The command table: one row per command of the command library, with
// everything the library knows of it. The dispatcher, the help answers and
// the string resources the host reads all come from this one table. The
// library's composition root (library/command_table.cpp) defines it, since
// it names the handlers of every subsystem; the frame itself names none.
#pragma once

#include <cstdint>

#include "frame/return_codes.h"

namespace frame {

struct SharedState;

// A handler reads its parameters, writes its fields through the host value
// layer and returns the command's return value, which the entry sets.
using CommandHandler = ReturnCode (*)();

inline constexpr int kCommandCount = 58;
// String resource n + 49 holds the text of command n.
inline constexpr uint32_t kFirstCommandString = 50;

// What the dispatcher checks before it calls a handler, in this order.
enum CommandNeeds : uint32_t {
  kNeedsNothing = 0,
  // Runs before the shared block is found and WinSock started.
  kRunsWithoutSharedState = 1u << 0,
  // The service-discovery libraries must be loaded and bound.
  kNeedsDiscovery = 1u << 1,
  // The same, when parameter 6 (netService?) is non-zero.
  kNeedsDiscoveryForNetService = 1u << 2,
  // The event handler must be attached.
  kNeedsEventHandler = 1u << 3,
};

struct Command {
  int number;
  // As the host shows it: the name, the parameters in parentheses, a colon
  // and an eight-digit code. UTF-16, the form of a string resource.
  const char16_t* text;
  CommandHandler handler;
  uint32_t needs;
};

// Rows 1 to 58 in number order.
extern const Command kCommands[kCommandCount];

// The row of command `number`; null outside 1-58.
const Command* FindCommand(int number);

// At the command library's unload: closes what its sessions hold open and
// waits for every thread of the library, so none outlives the library's
// code or the shared block. Defined by the composition root.
void CloseSessionsAtUnload(SharedState* state);

// Before a command that needs the service-discovery libraries: loads, binds
// and sets them up as needed. kDone, or the command's return value (20 while
// discovery is unavailable). Defined by the composition root.
[[nodiscard]] ReturnCode PrepareDiscovery(SharedState* state);

}  // namespace frame
