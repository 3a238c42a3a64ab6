// The command handlers, by command number (1-58, the order of the command
// table in the library's string resources 50-107).
#pragma once

namespace frame {

// A handler reads its parameters and sets the return value through the host
// value layer.
using CommandHandler = void (*)();

inline constexpr int kCommandCount = 58;

// Null for a number outside 1-58 or a command this build does not have.
CommandHandler CommandHandlerOf(int number);

// Commands of the frame itself.
void AboutCommand();    // 1  AboutSockwell
void IdleCommand();     // 9  TCP.Idle
void VersionCommand();  // 58 TCP.Version

}  // namespace frame
