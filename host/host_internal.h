// The inside of the host: the variable store, call frames and the state the
// callback works on. Shared by the files of host/ only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/host_interface.h"
#include "host/host.h"
#include "platform/modules.h"

namespace host {

// Bytes of one host character (and of one unit of a host name).
inline size_t UnitOf(Build build) { return build == Build::Unicode ? 4 : 1; }

// ---- value conversions (values.cpp) ----------------------------------------

double NumberOf(const Value& value);
std::u32string TextOf(const Value& value);
Bytes BytesOf(const Value& value);
// `value` as a value of `kind`; a List kind gives an empty list value.
Value Coerce(const Value& value, VariableKind kind);
Value EmptyOf(VariableKind kind);
std::u32string FormatNumber(double number);
// The time of day a value stands for (kind 6).
struct TimeOfDay {
  int16_t hour = 0;
  int16_t minute = 0;
};
TimeOfDay TimeOf(const Value& value);

// Names compare without regard to ASCII case.
std::string FoldName(const std::string& name);

// ---- host text in memory (records.cpp) ---------------------------------------

// NUL-terminated host text of a build.
std::u32string ReadHostText(const void* text, Build build);
// At most `max` characters and a NUL.
void WriteHostText(void* buffer, Build build, const std::u32string& text, size_t max);
// A host name: one length unit, then the characters.
std::u32string ReadHostName(const void* name, Build build);
void WriteHostName(void* name, Build build, const std::u32string& text);

template <typename T>
T LoadAt(const void* base, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}
template <typename T>
void StoreAt(void* base, size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}

// ---- variables (variables.cpp) -----------------------------------------------

// References: 200, 210 and 211..241 belong to the current call; "#LN" has
// kLineCountRef; named variables count up from kFirstVariableRef and
// temporaries (literal parameters, scratch parameters of entry calls) live
// in their own range, so neither can collide with the other.
inline constexpr int16_t kLineCountRef = 1000;
inline constexpr int16_t kFirstVariableRef = 1001;
inline constexpr int16_t kLastVariableRef = 19999;
inline constexpr int16_t kFirstTemporaryRef = 20000;
inline constexpr int16_t kLastTemporaryRef = 32767;

struct Variable {
  std::string name;  // as defined; empty for temporaries
  VariableKind kind = VariableKind::Number;
  Value value;  // scalar kinds; value.kind == kind
  // Lists: the column variables by name, the kind each column had when the
  // list was defined, and the rows (each one cell per column, of that kind).
  std::vector<std::string> columns;
  std::vector<VariableKind> columnKinds;
  std::vector<std::vector<Value>> rows;
  bool builtIn = false;  // "#LN": writes are ignored
  bool written = false;  // a library has written it
};

class VariableStore {
 public:
  VariableStore();
  // Throws std::invalid_argument for an empty name or one that is taken.
  int16_t Define(const std::string& name, Variable variable);
  void Remove(const std::string& name);
  // A nameless variable holding `value`; 0 when the range is exhausted.
  int16_t AddTemporary(const Value& value);
  void RemoveTemporary(int16_t ref);

  Variable* Find(int16_t ref);
  const Variable* Find(int16_t ref) const;
  int16_t RefOf(const std::string& name) const;  // 0 when none
  Variable& Named(const std::string& name);      // throws when none
  const Variable& Named(const std::string& name) const;

  // The column of a list that the variable `columnRef` is; -1 when none.
  int ColumnIndex(const Variable& list, int16_t columnRef) const;

 private:
  std::map<int16_t, Variable> variables_;
  std::map<std::string, int16_t> byName_;  // folded name -> reference
  int16_t nextVariable_ = kFirstVariableRef;
  int16_t nextTemporary_ = kFirstTemporaryRef;
};

// ---- calls -------------------------------------------------------------------

// One entry call in progress. Calls nest (a procedure run from a library may
// call a command), so the host keeps a stack of them; the top one answers
// 200, 210, 211..241, GetCommandNumber and GetRequestRecord.
struct CallFrame {
  int32_t commandNumber = 0;
  std::vector<int16_t> params;       // slot i -> the variable it is bound to
  std::vector<int16_t> temporaries;  // owned by the frame, removed with it
  double returnValue = 0;
  bool returnSet = false;
  void* requestRecord = nullptr;  // only during help and flag requests
};

struct LoadedLibrary {
  plat::ModuleHandle module = nullptr;
  Build build = Build::EightBit;
  void* entry = nullptr;
  bool loaded() const { return module != nullptr; }
};

// What a message box presenter records into. Shared with the presenter so a
// box shown late on another thread never touches a destroyed host.
struct MessageBoxLog {
  std::mutex lock;
  std::vector<MessageBoxRecord> boxes;  // guarded by lock
  std::atomic<bool> echo{false};
};

struct Host::Impl {
  std::thread::id mainThread;
  plat::WindowHandle window = 0;
  uint32_t stopMessage = 0;           // private wake-up of Run(); never delivered
  std::atomic<bool> stopRequested{false};  // written by Stop() (any thread), read by Run()

  LoadedLibrary commands;
  LoadedLibrary handler;
  std::string error;
  int32_t attachStatus = 0;
  std::optional<double> attachResult;
  std::map<int, std::string> commandTable;

  VariableStore variables;
  std::vector<std::unique_ptr<CallFrame>> frames;  // unique_ptr: frames stay put while calls nest

  std::map<std::string, std::function<void()>> procedures;  // folded name
  std::vector<std::string> procedureCalls;
  std::map<std::u32string, void*> namedPointers;

  std::vector<uint32_t> delivered;
  int32_t lastDeliveryResult = 0;

  std::shared_ptr<MessageBoxLog> messageBoxes = std::make_shared<MessageBoxLog>();
  std::atomic<int> offThreadCallbacks{0};  // written by any thread
  std::vector<intptr_t> unknownCodes;

  // The first exception a procedure threw during the current entry call.
  std::exception_ptr pendingException;

  // --- references (variables.cpp) ---
  CallFrame* Top() { return frames.empty() ? nullptr : frames.back().get(); }
  // A parameter slot is followed to the variable bound to it; any other
  // reference stands for itself.
  int16_t Resolve(int16_t ref);
  // The scalar value of a reference (return value, parameter count,
  // parameter slot, variable); nullopt when it names nothing.
  std::optional<Value> Read(int16_t ref);
  // Writes a value; false when nothing was written.
  bool Write(int16_t ref, const Value& value);
  Variable* ListOf(int16_t ref);

  // --- entry calls (host.cpp) ---
  CallFrame& PushFrame(int32_t commandNumber);
  CallFrame& PushScratchFrame();
  void PopFrame();
  void CallCommandEntry(intptr_t message);
  int32_t CallHandlerEntry(intptr_t message, plat::WindowMessage* windowMessage, int32_t* status);
  void RethrowPending();
  void RunProcedure(const std::u32string& name);
  void RequireMainThread(const char* operation) const;

  // --- pumping (pump.cpp) ---
  // False when the message was not delivered (the private stop message, or
  // no event handler is loaded).
  bool Deliver(const plat::WindowMessage& message);
};

// Pops the frame it was given when the scope ends, whatever way it ends.
class FrameScope {
 public:
  FrameScope(Host::Impl& host, CallFrame& frame) : host_(host), frame_(frame) {}
  ~FrameScope() { host_.PopFrame(); }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  CallFrame& frame() { return frame_; }

 private:
  Host::Impl& host_;
  CallFrame& frame_;
};

// ---- process-wide (callback.cpp, signals.cpp) ---------------------------------

// Makes `host` the one the callbacks reach; false when there is one already.
bool InstallHost(Host::Impl* host);
void RemoveHost(Host::Impl* host);
// The callback handed to a library of `build`.
hostapi::HostCallback CallbackFor(Build build);
// Writes to a socket whose peer has gone must fail with an error rather than
// end the process (OpenSSL writes to its sockets itself).
void IgnoreBrokenPipe();

}  // namespace host
