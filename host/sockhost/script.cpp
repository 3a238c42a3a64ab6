// The Lua state of a script: commands, procedures, the sockhost table and
// the message loop.
#include "host/sockhost/script.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/blocks.h"

namespace sockhost {

namespace {

// Light-userdata error values that unwind the script without being errors
// of the script: an exit and an interrupt.
char exitSentinel;
char interruptSentinel;

// A failure that already carries its traceback (a procedure's, raised again
// at the command that was running): passed on without a second one.
constexpr const char* kReportType = "sockhost.report";

int ReportToString(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  return 1;
}

void PushReport(lua_State* L, const char* text) {
  lua_newuserdatauv(L, 0, 1);
  lua_pushstring(L, text);
  lua_setiuservalue(L, -2, 1);
  luaL_setmetatable(L, kReportType);
}

constexpr int kHookInstructions = 1000;
constexpr size_t kMaxParams = 31;
constexpr std::chrono::milliseconds kLoopTurn(100);
constexpr const char* kProcedures = "sockhost.procedures";
// What a command's parameter may be, as a wrong one's error names it.
constexpr const char* kParameterKinds = "number, boolean, string, binary, ref or list expected, got ";

std::string FoldName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The message handler of every protected call: a traceback for a failure,
// the sentinels unchanged.
int AddTraceback(lua_State* L) {
  if (lua_islightuserdata(L, 1) || luaL_testudata(L, 1, kReportType)) return 1;
  const char* message = lua_tostring(L, 1);
  if (message == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      message = lua_tostring(L, -1);
    } else {
      message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
  }
  luaL_traceback(L, L, message, 1);
  return 1;
}

void CountHook(lua_State* L, lua_Debug*) {
  if (Script::From(L).interruptSignal() != 0) {
    lua_pushlightuserdata(L, &interruptSentinel);
    lua_error(L);
  }
}

// The argument checks of the functions below are Lua's own (luaL_check*,
// luaL_argexpected), made before any C++ object exists, so that their
// errors read "bad argument #1 to 'after' (...)" as in every Lua library.

int Exit(lua_State* L) {
  int status = 0;
  if (lua_isboolean(L, 1)) {
    status = lua_toboolean(L, 1) ? 0 : 1;
  } else if (lua_isinteger(L, 1)) {
    status = static_cast<int>(lua_tointeger(L, 1) & 0xFF);
  } else if (!lua_isnoneornil(L, 1)) {
    luaL_typeerror(L, 1, "whole number or boolean");
  }
  Script::From(L).SetExitStatus(status);
  lua_pushlightuserdata(L, &exitSentinel);
  return lua_error(L);
}

int Stop(lua_State* L) {
  Script::From(L).RequestStop(static_cast<int>(luaL_optinteger(L, 1, 0) & 0xFF));
  return 0;
}

int ProcedureBody(lua_State* L) {
  const std::string name = lua_tostring(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kProcedures);
  lua_pushstring(L, FoldName(name).c_str());
  lua_pushvalue(L, 2);
  lua_rawset(L, -3);
  Script& script = Script::From(L);
  if (lua_isnil(L, 2)) {
    script.host().RegisterProcedure(name, nullptr);
  } else {
    script.host().RegisterProcedure(name, [&script, name] { script.RunProcedure(name); });
  }
  return 0;
}
int Procedure(lua_State* L) {
  luaL_argexpected(L, lua_type(L, 1) == LUA_TSTRING, 1, "string");
  luaL_argcheck(L, lua_rawlen(L, 1) > 0, 1, "a procedure's name, not empty");
  luaL_argexpected(L, lua_isnil(L, 2) || lua_type(L, 2) == LUA_TFUNCTION, 2, "function or nil");
  return Guarded(L, ProcedureBody);
}

int AfterBody(lua_State* L) {
  lua_pushvalue(L, 2);
  Script::From(L).AddTimer(lua_tonumber(L, 1), luaL_ref(L, LUA_REGISTRYINDEX));
  return 0;
}
int After(lua_State* L) {
  luaL_argcheck(L, luaL_checknumber(L, 1) >= 0, 1, "0 or more seconds");
  const int kind = lua_type(L, 2);
  luaL_argexpected(L, kind == LUA_TFUNCTION || kind == LUA_TSTRING, 2, "function or procedure name");
  return Guarded(L, AfterBody);
}

int Commands(lua_State* L) {
  const std::map<int, std::string>& table = Script::From(L).host().commands();
  lua_createtable(L, static_cast<int>(table.size()), 0);
  for (const auto& [number, name] : table) {
    lua_pushstring(L, name.c_str());
    lua_seti(L, -2, number);
  }
  return 1;
}

int LiveBlocks(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(plat::LiveBlockCount()));
  return 1;
}

// What the host keeps of the calls so far (procedure calls, delivered
// messages, message boxes): 0 while the history is not recorded.
int HostHistory(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(Script::From(L).host().historySize()));
  return 1;
}

int CallCommand(lua_State* L) {
  return Script::From(L).CallCommand(L, static_cast<int>(lua_tointeger(L, lua_upvalueindex(1))));
}

// TCP.name for a name the table spells in another case: found without
// regard to case as the host finds it; any other name is an error at the
// script's line.
int CommandGroupIndex(lua_State* L) {
  return Guarded(L, [L] {
    const char* key = lua_tostring(L, 2);
    lua_pushliteral(L, "__group");
    lua_rawget(L, 1);
    const std::string command = std::string(lua_tostring(L, -1)) + "." + (key ? key : "?");
    const std::optional<int> number = Script::From(L).host().CommandNumber(command);
    if (!key || !number) throw ScriptUsage("unknown command " + command);
    lua_pushinteger(L, *number);
    lua_pushcclosure(L, CallCommand, 1);
    return 1;
  });
}

}  // namespace

// --- errors raised from C++ ---------------------------------------------------

void RaiseAtScriptLine(lua_State* L, const char* message) {
  lua_Debug frame;
  for (int level = 1; lua_getstack(L, level, &frame); ++level) {
    lua_getinfo(L, "Sl", &frame);
    if (frame.currentline > 0) {
      lua_pushfstring(L, "%s:%d: %s", frame.short_src, frame.currentline, message);
      lua_error(L);
    }
  }
  lua_pushstring(L, message);
  lua_error(L);
  __builtin_unreachable();
}

void CaptureCurrentException(lua_State* L, GuardedFailure& failure) {
  using Outcome = GuardedFailure::Outcome;
  try {
    throw;
  } catch (const ScriptUsage& usage) {
    std::snprintf(failure.message, sizeof failure.message, "%s", usage.what());
  } catch (const ArgumentError& wrong) {
    failure.outcome = Outcome::Argument;
    failure.argument = wrong.argument;
    std::snprintf(failure.function, sizeof failure.function, "%s", wrong.function.c_str());
    std::snprintf(failure.message, sizeof failure.message, "%s", wrong.what());
  } catch (const ScriptFailure& report) {
    failure.outcome = Outcome::Failure;
    std::snprintf(failure.message, sizeof failure.message, "%s", report.what());
  } catch (const ExitRequest& exit) {
    failure.outcome = Outcome::Exit;
    Script::From(L).SetExitStatus(exit.status);
  } catch (const Interrupted&) {
    failure.outcome = Outcome::Interrupt;
  } catch (const std::exception& error) {
    std::snprintf(failure.message, sizeof failure.message, "%s", error.what());
  } catch (...) {
    std::snprintf(failure.message, sizeof failure.message, "unexpected failure");
  }
}

void RaiseGuarded(lua_State* L, const GuardedFailure& failure) {
  using Outcome = GuardedFailure::Outcome;
  switch (failure.outcome) {
    case Outcome::Usage:
      RaiseAtScriptLine(L, failure.message);
    case Outcome::Argument:
      luaL_error(L, "bad argument #%d to '%s' (%s)", failure.argument, failure.function, failure.message);
      break;
    case Outcome::Failure:
      PushReport(L, failure.message);
      break;
    case Outcome::Exit:
      lua_pushlightuserdata(L, &exitSentinel);
      break;
    case Outcome::Interrupt:
      lua_pushlightuserdata(L, &interruptSentinel);
      break;
  }
  lua_error(L);
  __builtin_unreachable();
}

// --- the script ----------------------------------------------------------------

Script::Script(host::Host& host, std::string buildName) : host_(host), buildName_(std::move(buildName)) {
  L_ = luaL_newstate();
  if (L_ == nullptr) throw std::runtime_error("no memory for a Lua state");
  *static_cast<Script**>(lua_getextraspace(L_)) = this;
  luaL_openlibs(L_);
  lua_newtable(L_);
  lua_setfield(L_, LUA_REGISTRYINDEX, kProcedures);
  luaL_newmetatable(L_, kReportType);
  lua_pushcfunction(L_, ReportToString);
  lua_setfield(L_, -2, "__tostring");
  lua_pop(L_, 1);
  InstallValueTypes(L_);
  InstallLibrary();
  InstallCommands();
  lua_sethook(L_, CountHook, LUA_MASKCOUNT, kHookInstructions);
}

Script::~Script() { lua_close(L_); }

Script& Script::From(lua_State* L) { return **static_cast<Script**>(lua_getextraspace(L)); }

void Script::InstallLibrary() {
  const luaL_Reg functions[] = {{"stop", Stop},
                                {"exit", Exit},
                                {"procedure", Procedure},
                                {"after", After},
                                {"commands", Commands},
                                {"live_blocks", LiveBlocks},
                                {"host_history", HostHistory},
                                {nullptr, nullptr}};
  luaL_newlib(L_, functions);
  lua_pushstring(L_, buildName_.c_str());
  lua_setfield(L_, -2, "build");
  lua_setglobal(L_, "sockhost");
  // os.exit would end the process with the libraries still loaded.
  lua_getglobal(L_, "os");
  lua_pushcfunction(L_, Exit);
  lua_setfield(L_, -2, "exit");
  lua_pop(L_, 1);
}

void Script::InstallCommands() {
  for (const auto& [number, text] : host_.commandTexts()) {
    CommandSignature signature = ParseCommandText(text);
    const std::string name = signature.name;
    signatures_.emplace(number, std::move(signature));
    const size_t dot = name.find('.');
    lua_pushinteger(L_, number);
    lua_pushcclosure(L_, sockhost::CallCommand, 1);
    if (dot == std::string::npos) {
      lua_setglobal(L_, name.c_str());
      continue;
    }
    // "TCP.Version" goes into the global table TCP, made on first use.
    const std::string group = name.substr(0, dot);
    if (lua_getglobal(L_, group.c_str()) != LUA_TTABLE) {
      lua_pop(L_, 1);
      lua_newtable(L_);
      lua_pushstring(L_, group.c_str());
      lua_setfield(L_, -2, "__group");
      lua_createtable(L_, 0, 1);
      lua_pushcfunction(L_, CommandGroupIndex);
      lua_setfield(L_, -2, "__index");
      lua_setmetatable(L_, -2);
      lua_pushvalue(L_, -1);
      lua_setglobal(L_, group.c_str());
    }
    lua_insert(L_, -2);
    lua_setfield(L_, -2, name.substr(dot + 1).c_str());
    lua_pop(L_, 1);
  }
}

int Script::CallCommand(lua_State* L, int number) {
  return Guarded(L, [&] {
    const auto found = signatures_.find(number);
    const CommandSignature* signature = found == signatures_.end() ? nullptr : &found->second;
    const std::string command = signature ? signature->name : "command " + std::to_string(number);
    const int count = lua_gettop(L);
    if (static_cast<size_t>(count) > kMaxParams)
      throw ArgumentError(static_cast<int>(kMaxParams) + 1, command,
                          "at most " + std::to_string(kMaxParams) + " parameters");
    std::vector<host::Arg> args;
    for (int i = 1; i <= count; ++i) {
      if (lua_isnil(L, i))
        throw ArgumentError(i, command, std::string(kParameterKinds) + "nil; leave trailing parameters out instead");
      if (const std::optional<std::string> name = ReferencedName(L, i)) {
        if (!host_.HasVariable(*name)) host_.DefineText(*name);
        // A quoted parameter passes the field's name; the library finds
        // the field itself.
        const bool byName = signature && signature->PassesFieldName(static_cast<size_t>(i - 1));
        args.push_back(byName ? host::Arg::Text(host::Utf32FromUtf8(*name)) : host::Arg::Ref(*name));
        continue;
      }
      if (!IsHostValue(L, i)) throw ArgumentError(i, command, kParameterKinds + TypeName(L, i));
      const host::Value value = ValueFromLua(L, i, command + ": parameter " + std::to_string(i));
      switch (value.kind) {
        case host::VariableKind::Number:
          args.push_back(host::Arg::Num(value.number));
          break;
        case host::VariableKind::Binary:
          args.push_back(host::Arg::Binary(value.bytes));
          break;
        default:
          args.push_back(host::Arg::Text(value.text));
          break;
      }
    }
    host::CallResult result;
    try {
      result = host_.CallNumber(number, args);
    } catch (const std::logic_error& misuse) {  // invalid_argument included
      throw ScriptUsage(command + ": " + misuse.what());
    }
    // No return value set: a command this build does not have yet.
    if (result.returnSet) {
      PushValue(L, host::Value::Number(result.returnValue));
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

// Pushes the Lua function registered under `name` (names fold as the
// host's do); false, with nothing pushed, when there is none.
bool Script::PushProcedure(const std::string& name) {
  lua_getfield(L_, LUA_REGISTRYINDEX, kProcedures);
  lua_pushstring(L_, FoldName(name).c_str());
  lua_rawget(L_, -2);
  lua_remove(L_, -2);
  if (lua_type(L_, -1) == LUA_TFUNCTION) return true;
  lua_pop(L_, 1);
  return false;
}

void Script::RunProcedure(const std::string& name) {
  if (closed_) return;
  if (!PushProcedure(name)) return;
  ProtectedCall(0);
}

void Script::ProtectedCall(int arguments) {
  const int function = lua_gettop(L_) - arguments;
  lua_pushcfunction(L_, AddTraceback);
  lua_insert(L_, function);
  const int status = lua_pcall(L_, arguments, 0, function);
  lua_remove(L_, function);
  if (status == LUA_OK) return;
  const void* sentinel = lua_islightuserdata(L_, -1) ? lua_touserdata(L_, -1) : nullptr;
  std::string report;
  if (sentinel == nullptr) {
    if (luaL_testudata(L_, -1, kReportType)) {
      lua_getiuservalue(L_, -1, 1);
      lua_remove(L_, -2);
    }
    const char* text = lua_tostring(L_, -1);
    report = text ? text : "?";
  }
  lua_pop(L_, 1);
  if (sentinel == &exitSentinel) throw ExitRequest(exitStatus_);
  if (sentinel == &interruptSentinel) throw Interrupted();
  throw ScriptFailure(std::move(report));
}

void Script::RunFile(const std::string& path, const std::vector<std::string>& args) {
  lua_createtable(L_, static_cast<int>(args.size()), 1);
  lua_pushstring(L_, path.c_str());
  lua_seti(L_, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushstring(L_, args[i].c_str());
    lua_seti(L_, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setglobal(L_, "arg");
  if (luaL_loadfile(L_, path.c_str()) != LUA_OK) {
    std::string report = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "cannot load the script";
    lua_pop(L_, 1);
    throw ScriptFailure(std::move(report));
  }
  for (const std::string& a : args) lua_pushstring(L_, a.c_str());
  ProtectedCall(static_cast<int>(args.size()));
}

void Script::RequestStop(int status) {
  stopRequested_ = true;
  stopStatus_ = status;
}

void Script::AddTimer(double seconds, int functionRef) {
  const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
  timers_.push_back({std::chrono::steady_clock::now() + delay, timerCount_++, functionRef});
}

bool Script::TimerDue() const {
  const auto now = std::chrono::steady_clock::now();
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due <= now; });
}

void Script::RunDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->due <= now) {
      due.push_back(*it);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(),
            [](const Timer& a, const Timer& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
  for (size_t i = 0; i < due.size(); ++i) {
    if (stopRequested_ || interruptSignal_.load() != 0) {
      timers_.insert(timers_.end(), due.begin() + static_cast<long>(i), due.end());
      return;
    }
    lua_rawgeti(L_, LUA_REGISTRYINDEX, due[i].functionRef);
    luaL_unref(L_, LUA_REGISTRYINDEX, due[i].functionRef);
    if (lua_type(L_, -1) == LUA_TSTRING) {
      const std::string name = lua_tostring(L_, -1);
      lua_pop(L_, 1);
      if (!PushProcedure(name)) throw ScriptFailure("sockhost.after: no procedure named " + name);
    }
    ProtectedCall(0);
  }
}

int Script::RunLoop() {
  while (!stopRequested_) {
    if (interruptSignal_.load() != 0) throw Interrupted();
    auto wait = std::chrono::steady_clock::duration(kLoopTurn);
    const auto now = std::chrono::steady_clock::now();
    for (const Timer& timer : timers_) wait = std::min(wait, std::max(timer.due - now, decltype(wait)::zero()));
    host_.PumpUntil([&] { return stopRequested_ || interruptSignal_.load() != 0 || TimerDue(); },
                    std::chrono::ceil<std::chrono::milliseconds>(wait));
    RunDueTimers();
  }
  if (interruptSignal_.load() != 0) throw Interrupted();
  return stopStatus_;
}

void Script::Interrupt(int signal) {
  interruptSignal_.store(signal);
  host_.Stop();  // wakes a pump that waits for a message
}

}  // namespace sockhost
