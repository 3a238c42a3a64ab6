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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host.h"
#include "hostapi/host_interface.h"
#include "platform/modules.h"

namespace host {

// Bytes of one host character (and of one unit of a host name).
inline size_t UnitOf(Build build) { return build == Build::Unicode ? 4 : 1; }

// ---- held values (values.cpp) -------------------------------------------------

// Storage whose growth is not value-initialised: a buffer written whole
// right after it is sized is not zero-filled first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using NarrowUnits = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;
using WideUnits = std::vector<char32_t, UninitializedAllocator<char32_t>>;

// A value as the host keeps it. Text is held narrow (one byte a character,
// the byte the code point) whenever every character fits a byte, and wide
// (32-bit code points) only when one does not: the 8-bit build's text comes
// and goes with a plain copy, the Unicode build's is narrowed on the way in
// and widened on the way out, one pass each, and nothing is converted there
// and back within one exchange. A binary value's bytes are in `narrow`.
// Writes reuse the storage a variable has, so a value written again and
// again of about the same size is not allocated each time.
struct Datum {
  VariableKind kind = VariableKind::Number;
  double number = 0;
  bool wide = false;  // Character: the text is in `wideText`, else in `narrow`
  NarrowUnits narrow;
  WideUnits wideText;
};

// Characters in memory: `count` units of `unit` bytes, 1 (each byte a code
// point) or 4 (32-bit code points, read with memcpy: library memory gives no
// alignment).
struct Units {
  const uint8_t* data = nullptr;
  size_t count = 0;
  size_t unit = 1;
  char32_t operator[](size_t i) const {
    if (unit == 1) return data[i];
    uint32_t c;
    std::memcpy(&c, data + i * 4, 4);
    return c;
  }
};

// A value on its way into the store: a number, or characters (bytes are
// characters of one byte). It never points into the value it is written to.
struct Incoming {
  bool isNumber = false;
  double number = 0;
  Units units;
  static Incoming Number(double v) { return Incoming{true, v, {}}; }
  static Incoming Characters(Units units) { return Incoming{false, 0, units}; }
};

Incoming IncomingOf(const Value& value);  // a List value is empty text
Incoming IncomingOf(const Datum& datum);
// The characters a value reads as: a number's decimal text (kept in
// `scratch`), text, or a binary value's bytes.
Units UnitsOf(const Datum& datum, std::string& scratch);

// Writes `value` into `target` as a value of `kind`, reusing its storage.
void Assign(Datum& target, VariableKind kind, const Incoming& value);
Datum Held(VariableKind kind, const Incoming& value);
Datum EmptyDatum(VariableKind kind);
Value ValueOf(const Datum& datum);

double NumberOf(const Datum& datum);
double NumberOf(const Incoming& value);
// At most `max` characters of the value's text.
std::u32string TextOf(const Datum& datum, size_t max = SIZE_MAX);
std::string Latin1Of(const Datum& datum);  // low 8 bits of each character
Bytes BytesOf(const Datum& datum);
Value EmptyOf(VariableKind kind);
std::string FormatNumber(double number);  // ASCII

// Copies `count` characters of `in` to `out` as units of `outUnit` bytes
// (1 keeps each character's low 8 bits). One pass; a plain copy when the
// widths agree.
void CopyUnits(const Units& in, size_t count, uint8_t* out, size_t outUnit);

// The time of day a value stands for (kind 6).
struct TimeOfDay {
  int16_t hour = 0;
  int16_t minute = 0;
};
TimeOfDay TimeOf(const Datum& datum);

// Names compare without regard to ASCII case.
std::string FoldName(const std::string& name);
bool SameName(std::string_view a, std::string_view b);
// Hash and equality for maps keyed by names that compare that way; lookups
// fold nothing and allocate nothing.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const;
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

// ---- host text in memory (records.cpp) ---------------------------------------

// NUL-terminated host text of a build.
std::u32string ReadHostText(const void* text, Build build);
// At most `max` characters and a NUL.
void WriteHostText(void* buffer, Build build, const std::u32string& text, size_t max);
// A host name: one length unit, then the characters.
std::u32string ReadHostName(const void* name, Build build);
// The same into `out`, reusing its storage (a name read at every command
// call costs no allocation).
void ReadHostNameInto(const void* name, Build build, std::u32string& out);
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
  Datum value;  // scalar kinds; value.kind == kind
  // Lists: the column variables by name, the kind each column had when the
  // list was defined, and the rows (each one cell per column, of that kind).
  std::vector<std::string> columns;
  std::vector<VariableKind> columnKinds;
  std::vector<std::vector<Datum>> rows;
  // Rows a library cleared or cut off, kept with their cells' storage for
  // the rows it adds next (a list filled, cleared and filled again
  // allocates nothing the second time). Never read as rows.
  std::vector<std::vector<Datum>> spareRows;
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

  Variable* Find(int16_t ref) {
    const auto at = static_cast<size_t>(ref);
    return ref > 0 && at < byRef_.size() ? byRef_[at] : nullptr;
  }
  const Variable* Find(int16_t ref) const {
    const auto at = static_cast<size_t>(ref);
    return ref > 0 && at < byRef_.size() ? byRef_[at] : nullptr;
  }
  int16_t RefOf(const std::string& name) const;  // 0 when none
  // Changes whenever a variable is defined or removed.
  uint64_t stamp() const { return stamp_; }
  Variable& Named(const std::string& name);  // throws when none
  const Variable& Named(const std::string& name) const;

  // The column of a list that the variable `columnRef` is; -1 when none.
  int ColumnIndex(const Variable& list, int16_t columnRef) const;

 private:
  std::map<int16_t, Variable> variables_;
  // The variables by reference (null where none), for the look-ups of
  // every callback; the map's nodes stay put, so the pointers hold.
  std::vector<Variable*> byRef_;
  void Index(int16_t ref, Variable* variable);
  std::unordered_map<std::string, int16_t, NameHash, NameEqual> byName_;
  uint64_t stamp_ = 1;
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
  std::atomic<bool> record{false};  // written on the main thread, read by any
};

struct Host::Impl {
  // Tells this host's main thread from any other at every callback without
  // asking the system who is calling: the number of this host (never
  // reused within the process), marked on its main thread when it is made.
  uint64_t serial = 0;
  inline bool OnMainThread() const;
  plat::WindowHandle window = 0;
  uint32_t stopMessage = 0;                // private wake-up of Run(); never delivered
  std::atomic<bool> stopRequested{false};  // written by Stop() (any thread), read by Run()

  LoadedLibrary commands;
  LoadedLibrary handler;
  std::string error;
  int32_t attachStatus = 0;
  std::optional<double> attachResult;
  std::map<int, std::string> commandTable;
  std::map<int, std::string> commandTexts;                                   // the whole strings, same keys
  std::unordered_map<std::string, int, NameHash, NameEqual> commandNumbers;  // the table by name

  VariableStore variables;
  // The calls in progress are frames[0, depth); the frames beyond them are
  // those of finished calls, kept cleared for the next ones, so a call
  // allocates nothing for its frame. unique_ptr: frames stay put while
  // calls nest.
  std::vector<std::unique_ptr<CallFrame>> frames;
  size_t depth = 0;

  std::map<std::string, std::function<void()>> procedures;  // folded name
  // The history, kept only while `recording` (RecordHistory).
  bool recording = false;
  std::vector<std::string> procedureCalls;
  std::map<std::u32string, void*> namedPointers;
  std::u32string nameScratch;  // the name of the latest NamedPointer call
  // The latest get that found a pointer: the record's name as it came (the
  // length unit and the characters, in the caller's build) and what it
  // found. A library asks for the same name at every command call; a set or
  // a remove forgets it.
  struct FoundName {
    bool valid = false;
    Build build = Build::EightBit;
    std::vector<uint8_t> name;
    void* pointer = nullptr;
  } lastFoundName;

  std::vector<uint32_t> delivered;
  int32_t lastDeliveryResult = 0;

  std::shared_ptr<MessageBoxLog> messageBoxes = std::make_shared<MessageBoxLog>();
  std::atomic<int> offThreadCallbacks{0};  // written by any thread
  std::vector<intptr_t> unknownCodes;      // at most kKeptUnknownCodes
  static constexpr size_t kKeptUnknownCodes = 64;

  // Strict protocol mode (StrictProtocol). Both are main-thread only: set
  // before or between entry calls, read by the callback on that thread.
  bool strict = false;
  uint64_t unpromisedSerial = 0;
  // A value no caller may rely on: another at every call (a bijective mix
  // of a counter, so it never settles on any one value).
  uint32_t Unpromised() {
    uint64_t z = (unpromisedSerial += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
  }
  // Fills `size` bytes that nobody asked for with non-zero bytes that
  // change from call to call, so that a reader who counts on a NUL or on
  // zeroed room finds neither.
  void Poison(uint8_t* at, size_t size) {
    const uint8_t base = static_cast<uint8_t>(0xA0 | (Unpromised() & 0x0F));
    for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(base + (i & 0x0F));
  }

  // The first exception a procedure threw during the current entry call.
  std::exception_ptr pendingException;

  // --- references (variables.cpp) ---
  CallFrame* Top() { return depth == 0 ? nullptr : frames[depth - 1].get(); }
  // A parameter slot is followed to the variable bound to it; any other
  // reference stands for itself.
  int16_t Resolve(int16_t ref) {
    if (ref < hostapi::kFirstParamRef || ref > hostapi::kLastParamRef) return ref;
    const CallFrame* frame = Top();
    const auto slot = static_cast<size_t>(ref - hostapi::kFirstParamRef);
    if (frame == nullptr || slot >= frame->params.size()) return 0;
    return frame->params[slot];
  }
  // The scalar value of a reference (return value, parameter count,
  // parameter slot, variable), in place or, for the numbers of the current
  // call, in `scratch`; null when it names nothing.
  const Datum* Read(int16_t ref, Datum& scratch);
  // The number a reference reads as (Read, then NumberOf); false, with 0,
  // when it names nothing.
  bool ReadNumber(int16_t ref, double* number);
  // Writes a value; false when nothing was written.
  bool Write(int16_t ref, const Incoming& value);
  Variable* ListOf(int16_t ref);

  // --- entry calls (host.cpp) ---
  CallFrame& PushFrame(int32_t commandNumber) {
    if (depth == frames.size()) frames.push_back(std::make_unique<CallFrame>());
    CallFrame& frame = *frames[depth++];
    frame.commandNumber = commandNumber;
    return frame;
  }
  CallFrame& PushScratchFrame();
  void PopFrame() {
    CallFrame& frame = *frames[depth - 1];
    for (int16_t ref : frame.temporaries) variables.RemoveTemporary(ref);
    // Cleared for the next call, keeping the vectors' storage.
    frame.commandNumber = 0;
    frame.params.clear();
    frame.temporaries.clear();
    frame.returnValue = 0;
    frame.returnSet = false;
    frame.requestRecord = nullptr;
    --depth;
  }
  void CallCommandEntry(intptr_t message);
  int32_t CallHandlerEntry(intptr_t message, plat::WindowMessage* windowMessage, int32_t* status);
  void RethrowPending();
  void RunProcedure(const std::u32string& name);
  void RequireMainThread(const char* operation) const {
    if (!OnMainThread()) RefuseOffMainThread(operation);
  }
  [[noreturn, gnu::cold]] static void RefuseOffMainThread(const char* operation);

  // --- pumping (pump.cpp) ---
  // False when the message was not delivered (the private stop message, or
  // no event handler is loaded).
  bool Deliver(const plat::WindowMessage& message);
};

// The serial of the host this thread is the main thread of; 0 for none.
inline thread_local uint64_t mainThreadOf = 0;
inline bool Host::Impl::OnMainThread() const { return mainThreadOf == serial; }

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
