// A host of our own making: loads a command library and an event handler,
// speaks the host callback protocol to them, keeps host variables, runs
// procedures, owns the host window and pumps its messages.
//
// One Host per process (the libraries keep process-wide state, as they do in
// the host application), created and used on the thread that is the host's
// main thread. Only Stop(), window(), messageBoxes(), ClearMessageBoxes(),
// EchoMessageBoxes() and offThreadCallbacks() may be called from other
// threads.
//
// The host keeps nothing per call unless it is asked to: RecordHistory(true)
// keeps the procedure calls, delivered messages and message boxes for a test
// to read. StrictProtocol(true) (or SOCKWELL_HOST_STRICT=1 in the
// environment when the host is made) answers the way a host written from the
// callback protocol alone may answer, so that a library relying on anything
// else fails.
//
// Misuse by the caller (an unknown variable, list, column or command name, a
// second Host, pumping from another thread) throws std::invalid_argument or
// std::logic_error. Misuse by a library through the callback never throws:
// the host answers with an empty value or ignores the write. An exception
// thrown by a registered procedure while a library is calling the host is
// held and rethrown once the library's entry has returned.
//
// How values convert between kinds, and the type codes the host answers, are
// in host/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace host {

using Bytes = std::vector<uint8_t>;

enum class VariableKind { Number, Character, Binary, List };

// A cell or variable value: a number, text (Unicode code points; the 8-bit
// build exchanges each one as a byte, code points above 255 are cut to their
// low 8 bits on the way) or bytes.
struct Value {
  VariableKind kind = VariableKind::Character;
  double number = 0;
  std::u32string text;
  Bytes bytes;

  static Value Number(double v);
  static Value Text(std::u32string v);
  static Value Latin1(const std::string& bytes);  // each byte one code point
  static Value Utf8(const std::string& utf8);
  static Value Binary(Bytes v);
  bool operator==(const Value&) const = default;
};

// A command parameter: a reference to a host variable (the command's writes
// go back to it) or a literal value (a temporary that is discarded).
struct Arg {
  static Arg Ref(std::string variable);
  static Arg Num(double v);
  static Arg Text(std::string latin1);
  static Arg Text(std::u32string v);
  static Arg Binary(Bytes v);

  std::string variable;  // set for Ref
  Value literal;
  // The reference `variable` resolved to, and the state of the host's
  // variables it was resolved in: an argument passed again finds its
  // variable without a look-up by name, as a compiled program does, until a
  // variable is defined or removed.
  mutable int16_t boundRef = 0;
  mutable uint64_t boundStamp = 0;
};

// What a command call gave back.
struct CallResult {
  bool returnSet = false;  // the command set its return value
  double returnValue = 0;  // the value set, or the host's preset (0)
  int32_t code() const { return static_cast<int32_t>(returnValue); }
};

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  std::string Utf8Text() const;
  std::string Utf8Caption() const;
};

enum class Build { EightBit, Unicode };

class Host {
 public:
  Host();
  ~Host();  // unloads what is still loaded: command library first
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- libraries -------------------------------------------------------
  // Load by path (message 0 of the entry); false with a reason in error().
  bool LoadCommands(const std::string& path);
  bool LoadHandler(const std::string& path);
  void UnloadCommands();  // message 2, then the library is unloaded
  void UnloadHandler();   // message 2 (detach), then unloaded
  // Messages 0 (attach) and 2 (detach) to the loaded event handler, which
  // stays loaded: as the host does when it detaches and re-attaches one.
  void AttachHandler();
  void DetachHandler();
  bool commandsLoaded() const;
  bool handlerLoaded() const;
  Build commandsBuild() const;  // told by the library's "Q7INF" kind
  Build handlerBuild() const;
  const std::string& error() const;
  // The int32 behind the status argument (the host sets it to 1 before the
  // call) and the value written into field 211 (nullopt when none was) after
  // the latest attach of the event handler.
  int32_t attachStatus() const;
  std::optional<double> attachResult() const;

  // Command names of the command library's table, by command number.
  const std::map<int, std::string>& commands() const;
  // The whole string of each command (UTF-8): name, parameter list, code.
  const std::map<int, std::string>& commandTexts() const;
  // The number of a command name (names compare without regard to case).
  std::optional<int> CommandNumber(const std::string& command) const;

  // --- calls -----------------------------------------------------------
  // Calls a command by its name in the command table (std::invalid_argument
  // when the table has no such name, std::logic_error when no command
  // library is loaded). At most 31 parameters. The return value starts as
  // `presetReturn`.
  CallResult Call(const std::string& command, const std::vector<Arg>& args = {}, double presetReturn = 0);
  // Calls by number, with the number the host reports (may be outside the
  // table).
  CallResult CallNumber(int commandNumber, const std::vector<Arg>& args = {}, double presetReturn = 0);
  // Help request (message 3) for a command and selector: the answer text,
  // or nullopt when the library wrote none (the byte at 8 stays set).
  std::optional<std::u32string> Help(const std::string& command, int16_t selector);
  // Flag request (message 4): the int16 the library set (0 when untouched).
  int16_t Flag(const std::string& command);
  // Help and flag requests by command number.
  std::optional<std::u32string> HelpNumber(int commandNumber, int16_t selector);
  int16_t FlagNumber(int commandNumber);

  // --- variables -------------------------------------------------------
  void DefineNumber(const std::string& name, double value = 0);
  void DefineText(const std::string& name, const std::string& latin1 = {});
  void DefineText(const std::string& name, const std::u32string& text);
  void DefineBinary(const std::string& name, const Bytes& bytes = {});
  // A list whose columns are existing variables, in order.
  void DefineList(const std::string& name, const std::vector<std::string>& columns);
  bool HasVariable(const std::string& name) const;
  VariableKind Kind(const std::string& name) const;
  // A list that names a removed variable keeps the name in its definition
  // (and its cells); the name just no longer resolves to a field.
  void RemoveVariable(const std::string& name);

  void Set(const std::string& name, const Value& value);
  void SetNumber(const std::string& name, double value);
  void SetText(const std::string& name, const std::string& latin1);
  void SetText(const std::string& name, const std::u32string& text);
  void SetBinary(const std::string& name, const Bytes& bytes);
  Value Get(const std::string& name) const;
  double Number(const std::string& name) const;
  std::u32string Text32(const std::string& name) const;
  std::string Text(const std::string& name) const;  // code points cut to bytes
  Bytes Binary(const std::string& name) const;

  // Lists: rows are 1-based.
  int RowCount(const std::string& list) const;
  Value Cell(const std::string& list, int row, const std::string& column) const;
  std::string CellText(const std::string& list, int row, const std::string& column) const;
  void AddRow(const std::string& list, const std::vector<Value>& cells);
  void ClearList(const std::string& list);
  std::vector<std::string> ListColumns(const std::string& list) const;

  // --- protocol modes --------------------------------------------------
  // Strict: every answer the protocol leaves open changes from call to call
  // (the callback's result, except FindField's reference and
  // DescribeVariable's 0 for ok; a status other than "found"; the unread
  // third word of a time), and nothing is filled that was not asked for (a
  // reference that names nothing leaves the caller's buffer as it was; a
  // block read carries no NUL behind the value and a few poisoned bytes of
  // room beyond it; GetFieldData poisons what lies past the value). Off
  // unless SOCKWELL_HOST_STRICT=1 was in the environment when the host was
  // made.
  void StrictProtocol(bool strict);
  bool strictProtocol() const;

  // --- history ---------------------------------------------------------
  // Off by default, so that a long-running host holds nothing per call.
  // On: procedure calls, delivered messages and message boxes are kept
  // until cleared. Reading them while it is off is a caller error
  // (std::logic_error): a check on an empty history that was never kept
  // proves nothing.
  void RecordHistory(bool record);
  bool recordingHistory() const;
  // Items kept now: procedure calls, delivered messages, message boxes.
  size_t historySize() const;

  // --- procedures ------------------------------------------------------
  // Runs on CallProcedure / CallHandlerProcedure of that name.
  void RegisterProcedure(const std::string& name, std::function<void()> procedure);
  // Names of procedures called so far, in order (registered or not), while
  // the history is recorded.
  const std::vector<std::string>& procedureCalls() const;
  void ClearProcedureCalls();

  // --- named pointers --------------------------------------------------
  void* NamedPointer(const std::string& name) const;  // null when absent
  bool HasNamedPointer(const std::string& name) const;

  // --- the host window -------------------------------------------------
  plat::WindowHandle window() const;
  // Delivers posted messages to the event handler (message 1) on this
  // thread until `done` holds or `timeout` passes; true when `done` held.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Delivers what is queued now, waiting at most `wait` for the first one.
  int PumpPending(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Delivers until Stop() is called (from a procedure or another thread).
  // A Stop() that comes before Run() makes that Run() return at once.
  void Run();
  void Stop();  // any thread
  // Ids of the messages delivered so far, in order, while the history is
  // recorded. Messages taken while no event handler is loaded are dropped
  // and not listed.
  const std::vector<uint32_t>& deliveredMessages() const;
  // The int32 behind the result argument of the latest delivery (the host
  // sets it to -1 before each delivery).
  int32_t lastDeliveryResult() const;

  // --- message boxes ---------------------------------------------------
  // Never shown: recorded while the history is, and with echo printed to
  // standard error. Boxes may come from any thread, so this is a copy.
  std::vector<MessageBoxRecord> messageBoxes() const;
  void ClearMessageBoxes();
  void EchoMessageBoxes(bool echo);

  // --- protocol checks -------------------------------------------------
  // Callbacks that came from a thread other than the main thread. They are
  // refused (the library gets -1 and nothing is touched).
  int offThreadCallbacks() const;
  // Callback codes the host does not know, as called so far (the first 64).
  const std::vector<intptr_t>& unknownCallbackCodes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Conversions for tests and programs.
std::string Utf8FromUtf32(const std::u32string& text);
std::u32string Utf32FromUtf8(const std::string& text);
std::u32string Utf32FromLatin1(const std::string& bytes);
std::string Latin1FromUtf32(const std::u32string& text);  // low 8 bits
std::string Utf8FromUtf16(const std::u16string& text);

}  // namespace host
