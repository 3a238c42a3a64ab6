// A Lua 5.4 state wired to a host: the command table as Lua functions, host
// variables in `vars`, references, binary values and lists as Lua objects,
// procedures registered by name, and the `sockhost` table. See README.md
// beside this file for the API that scripts see.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include "host/host.h"
#include "host/sockhost/command_signature.h"

namespace sockhost {

// A script's failure as it is reported: "file:line: message" and a
// traceback.
struct ScriptFailure : std::exception {
  explicit ScriptFailure(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};
// os.exit / sockhost.exit: unwinds the script (and a procedure the host is
// running) so that the libraries are unloaded before the process ends.
struct ExitRequest : std::exception {
  explicit ExitRequest(int code) : status(code) {}
  int status;
};
// An interrupt seen while Lua code runs.
struct Interrupted : std::exception {};

class Script {
 public:
  Script(host::Host& host, std::string buildName);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Runs the file with `args` as the global `arg` (arg[0] the file). Throws
  // ScriptFailure, ExitRequest or Interrupted.
  void RunFile(const std::string& path, const std::vector<std::string>& args);
  // The message loop: delivers the host window's messages and runs due
  // sockhost.after() calls until sockhost.stop() or Interrupt(). Returns the
  // status given to sockhost.stop(). Throws as RunFile does.
  int RunLoop();

  // Any thread: ends a running script at its next instructions, and the
  // message loop at its next turn.
  void Interrupt(int signal);
  int interruptSignal() const { return interruptSignal_.load(); }
  // From now on procedures the libraries call do nothing (while unloading).
  void Close() { closed_ = true; }

  // --- used by the Lua functions (script.cpp, script_values.cpp) --------
  host::Host& host() { return host_; }
  static Script& From(lua_State* L);
  int CallCommand(lua_State* L, int number);
  void RunProcedure(const std::string& name);  // by the host, on CallProcedure
  void RequestStop(int status);
  void AddTimer(double seconds, int functionRef);
  bool closed() const { return closed_; }
  // The status of an os.exit() that is unwinding.
  void SetExitStatus(int status) { exitStatus_ = status; }
  int exitStatus() const { return exitStatus_; }

 private:
  bool PushProcedure(const std::string& name);
  void InstallLibrary();
  void InstallCommands();
  // Calls the function on top of the stack (no arguments, no results) in
  // protected mode; failures come back as the exceptions above.
  void ProtectedCall(int arguments);
  bool TimerDue() const;
  void RunDueTimers();

  struct Timer {
    std::chrono::steady_clock::time_point due;
    uint64_t order;  // timers due at the same moment run as they were made
    int functionRef;
  };

  host::Host& host_;
  std::string buildName_;
  lua_State* L_ = nullptr;
  std::map<int, CommandSignature> signatures_;  // by command number
  std::vector<Timer> timers_;
  uint64_t timerCount_ = 0;
  bool stopRequested_ = false;
  int stopStatus_ = 0;
  bool closed_ = false;
  int exitStatus_ = 0;
  // Set by the interrupt watch (another thread), read by the count hook and
  // the loop on the main thread.
  std::atomic<int> interruptSignal_{0};
};

// --- script_values.cpp ----------------------------------------------------
// Userdata kinds, registered once per state.
inline constexpr const char* kRefType = "sockhost.ref";
inline constexpr const char* kBinaryType = "sockhost.binary";
inline constexpr const char* kListType = "sockhost.list";
inline constexpr const char* kListDefinitionType = "sockhost.listdefinition";

void InstallValueTypes(lua_State* L);
// The variable or list name that a ref or list object at `index` stands
// for; nullopt for anything else.
std::optional<std::string> ReferencedName(lua_State* L, int index);
// True for what ValueFromLua takes: a number, a boolean, a string or a
// binary object.
bool IsHostValue(lua_State* L, int index);
// The name of the value's type as luaL_typeerror gives it (the __name of
// its metatable first: "FILE*", "sockhost.list").
std::string TypeName(lua_State* L, int index);
// Bytes of a binary object at `index`, nullopt for anything else.
std::optional<std::string> BinaryBytes(lua_State* L, int index);
// Pushes a host value as Lua sees it: a number, or a string (text as UTF-8,
// binary as its bytes).
void PushValue(lua_State* L, const host::Value& value);
// Pushes the list object of a host list.
void PushList(lua_State* L, const std::string& name);
// A Lua value as a host value; throws ScriptUsage for a kind that has none.
host::Value ValueFromLua(lua_State* L, int index, const std::string& what);

// A wrong use of the API by the script: becomes a Lua error at the script's
// line.
struct ScriptUsage : std::exception {
  explicit ScriptUsage(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

// A wrong argument of a command, found where C++ objects are alive (so
// not raised there with luaL_argerror): raised once they are gone, in the
// words of luaL_argerror, "bad argument #2 to 'TCP.SendData' (...)". The
// command is named as the table names it, whatever name the script
// called it by.
struct ArgumentError : std::exception {
  ArgumentError(int position, std::string functionName, std::string text)
      : argument(position), function(std::move(functionName)), message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int argument;
  std::string function;
  std::string message;
};

// What a guarded body threw, kept in a form with no destructor, so that
// nothing of C++ is alive when lua_error jumps out of the C function.
struct GuardedFailure {
  enum class Outcome { Usage, Argument, Failure, Exit, Interrupt } outcome = Outcome::Usage;
  int argument = 0;
  char function[256] = {};
  char message[8192] = {};
};
// Inside a catch block: records the exception being handled.
void CaptureCurrentException(lua_State* L, GuardedFailure& failure);
[[noreturn]] void RaiseGuarded(lua_State* L, const GuardedFailure& failure);

// Runs `body` (which may throw) and turns what it throws into a Lua error,
// raised once every C++ object of the body is gone: usage errors at the
// line of the nearest Lua caller, a failed procedure's report as it is,
// exits and interrupts as their sentinels. Callers keep no object with a
// destructor alive around it.
template <class Body>
int Guarded(lua_State* L, Body&& body) {
  GuardedFailure failure;
  try {
    return body();
  } catch (...) {
    CaptureCurrentException(L, failure);
  }
  RaiseGuarded(L, failure);
}
inline int Guarded(lua_State* L, int (*body)(lua_State*)) {
  return Guarded(L, [&] { return body(L); });
}
// lua_error with "file:line: message" of the nearest Lua frame.
[[noreturn]] void RaiseAtScriptLine(lua_State* L, const char* message);

}  // namespace sockhost
