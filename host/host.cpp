// The host: loading and unloading the two libraries, calls through their
// entry points, and the variables, procedures and named pointers that tests
// and programs work with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/host_internal.h"
#include "platform/messages.h"
#include "platform/resources.h"

namespace host {

namespace {

using namespace hostapi;

constexpr int kFirstCommand = 1;
constexpr int kLastCommand = 58;        // strings 50..107
constexpr int kCommandStringBase = 49;  // string 49 + n describes command n
// ReadCommandTable sizes its buffer one unit larger than this and passes that larger size to the
// loader, so the array and the size argument have to change together.
constexpr int kCommandStringUnits = 1024;

// A library's "Q7INF" kind: a build letter ('U' Unicode, anything else
// 8-bit), then the kind proper.
struct LibraryKind {
  // Name of the symbol that OpenLibrary looks up in the module; a library that does not have it is
  // refused even when its kind matches.
  const char* entryName;
  const char* tag;  // after the build letter
  // Goes into error texts only, after "is not", so it carries its own article.
  const char* description;
};
constexpr LibraryKind kCommandKind = {kCommandEntryName, "CMD2", "a command library"};
constexpr LibraryKind kHandlerKind = {kHandlerEntryName, "EVH", "an event handler"};

// Opens a library and checks its entry and kind. A library without a kind
// resource is taken as an 8-bit build of the kind asked for.
bool OpenLibrary(const std::string& path, const LibraryKind& kind, LoadedLibrary* library, std::string* error) {
  // Module paths are Latin-1 library text; ours arrive as UTF-8.
  const std::string latin1Path = Latin1FromUtf32(Utf32FromUtf8(path));
  // From here on the module is ours: each failure below unloads it before returning, and success
  // hands it to the caller through library->module.
  plat::ModuleHandle module = plat::LoadModule(latin1Path.c_str());
  if (module == nullptr) {
    *error = "cannot load " + path + ": " + plat::LastModuleError();
    return false;
  }
  Build build = Build::EightBit;
  const void* data = nullptr;
  uint32_t size = 0;
  // An empty resource is treated like a missing one, so the kind check is skipped and the build
  // stays 8-bit. The size test also makes reading bytes[0] further down valid.
  if (plat::FindDataResource(module, kKindResource, &data, &size) && data != nullptr && size > 0) {
    const auto* bytes = static_cast<const char*>(data);
    // The kind is the printable run at the start ("7EVH" is followed by a 1).
    std::string found;
    // The size bound comes first, so a resource that is printable to its last byte is not read
    // past its end. Bytes of 0x80 and above end the run whether char is signed or not.
    for (uint32_t i = 0; i < size && bytes[i] >= 0x20 && bytes[i] < 0x7F; ++i) found += bytes[i];
    // Drops the build letter. The empty case is kept apart because substr(1) on an empty string
    // throws std::out_of_range.
    const std::string tag = found.empty() ? std::string() : found.substr(1);
    // Only a prefix has to match: "UCMD2" leaves "CMD2", which passes for a command library, and
    // further printable characters after it would pass too. An empty tag fails.
    if (tag.compare(0, std::string(kind.tag).size(), kind.tag) != 0) {
      *error = path + " is not " + std::string(kind.description) + " (kind \"" + found + "\")";
      plat::UnloadModule(module);
      return false;
    }
    build = bytes[0] == 'U' ? Build::Unicode : Build::EightBit;
  }
  // Looked up after the kind check, so a library of the wrong kind is reported as such and not as
  // one that lacks an entry point.
  void* entry = plat::FindSymbol(module, kind.entryName);
  if (entry == nullptr) {
    *error = path + " has no entry point " + kind.entryName;
    plat::UnloadModule(module);
    return false;
  }
  // The caller's structure is written only once every check has passed, so a failed open leaves it
  // as it was.
  library->module = module;
  library->entry = entry;
  library->build = build;
  return true;
}

// Strips spaces and tabs only, at both ends. For "  Foo " first is 2 and last is 4, so three
// characters are kept; text that is all blanks gives an empty string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Names by number into `table`, the whole strings (UTF-8) into `texts`.
void ReadCommandTable(plat::ModuleHandle module, std::map<int, std::string>& table, std::map<int, std::string>& texts) {
  table.clear();
  texts.clear();
  for (int n = kFirstCommand; n <= kLastCommand; ++n) {
    char16_t units[kCommandStringUnits + 1];
    const int32_t count =
        plat::LoadStringResource(module, static_cast<uint32_t>(kCommandStringBase + n), units, kCommandStringUnits + 1);
    if (count <= 0) continue;
    const std::string text = Utf8FromUtf16(std::u16string(units, static_cast<size_t>(count)));
    const std::string name = Trim(text.substr(0, text.find_first_of("(:")));
    if (name.empty()) continue;
    table.emplace(n, name);
    texts.emplace(n, text);
  }
}

}  // namespace

// ---- Impl ------------------------------------------------------------------------

// Entry calls other than commands get one scratch parameter (211, a number
// 0) so that a library's write to 211 has somewhere to go.
CallFrame& Host::Impl::PushScratchFrame() {
  CallFrame& frame = PushFrame(0);
  // A reference of 0 means none was free. The frame then has no parameters, a case AttachHandler
  // checks before it reads the result.
  const int16_t scratch = variables.AddTemporary(Value::Number(0));
  if (scratch != 0) {
    // Listed twice on purpose: as a parameter so that the library can reach it as field 211, and
    // as a temporary because it belongs to this frame alone.
    frame.params.push_back(scratch);
    frame.temporaries.push_back(scratch);
  }
  return frame;
}

// Passes only the message. The command number, parameters and request record travel in the call
// frame, so the caller must have pushed one first. The callback is chosen by the build found at
// load time.
void Host::Impl::CallCommandEntry(intptr_t message) {
  auto entry = reinterpret_cast<CommandEntry>(commands.entry);
  entry(message, 0, window, 0, 0, CallbackFor(commands.build));
}

// Sends one message to the event handler. windowMessage is null for attach and detach, and status
// points to an int32 of the caller's that the library may write during the call.
int32_t Host::Impl::CallHandlerEntry(intptr_t message, plat::WindowMessage* windowMessage, int32_t* status) {
  auto entry = reinterpret_cast<HandlerEntry>(handler.entry);
  // Returned unchanged when the library writes no result, so -1 can mean an untouched result as
  // well as a written one. The library gets the address of this local, which is valid only until
  // the entry returns.
  int32_t result = -1;
  entry(reinterpret_cast<intptr_t>(windowMessage), reinterpret_cast<intptr_t>(&result), message,
        reinterpret_cast<intptr_t>(status), window, 0, 0, CallbackFor(handler.build));
  return result;
}

// Callers run this after their call frame has closed, so an exception from a procedure leaves the
// host without a half-finished call on its frame stack.
void Host::Impl::RethrowPending() {
  if (!pendingException) return;
  std::exception_ptr pending = pendingException;
  // Cleared before the throw; otherwise the next call into a library would raise the same
  // exception again.
  pendingException = nullptr;
  std::rethrow_exception(pending);
}

void Host::Impl::RunProcedure(const std::u32string& name) {
  const std::string utf8 = Utf8FromUtf32(name);
  if (recording) procedureCalls.push_back(utf8);
  auto found = procedures.find(FoldName(utf8));
  if (found == procedures.end()) return;
  // A copy: the procedure may register or replace procedures while it runs.
  std::function<void()> procedure = found->second;
  if (procedure) procedure();
}

namespace {
// Counts up for the life of the process and never goes back, so two Hosts created one after the
// other have different serials.
std::atomic<uint64_t> lastHostSerial{0};
}  // namespace

void Host::Impl::RefuseOffMainThread(const char* operation) {
  throw std::logic_error(std::string(operation) + " belongs to the host's main thread");
}

// ---- construction ----------------------------------------------------------------

Host::Host() : impl_(std::make_unique<Impl>()) {
  impl_->serial = lastHostSerial.fetch_add(1) + 1;
  mainThreadOf = impl_->serial;
  impl_->window = plat::CreateMessageWindow();
  impl_->stopMessage = plat::RegisterMessage("Sockwell host: stop");
  if (!InstallHost(impl_.get())) {
    plat::DestroyMessageWindow(impl_->window);
    throw std::logic_error("one Host per process");
  }
  IgnoreBrokenPipe();
  const char* strict = std::getenv("SOCKWELL_HOST_STRICT");
  impl_->strict = strict != nullptr && std::strcmp(strict, "1") == 0;
  std::shared_ptr<MessageBoxLog> log = impl_->messageBoxes;
  plat::SetMessageBoxPresenter([log](plat::WindowHandle, const std::u16string& text, const std::u16string& caption) {
    MessageBoxRecord box{text, caption};
    if (log->echo.load()) {
      const std::string line = "[message box] " + box.Utf8Caption() + ": " + box.Utf8Text() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (!log->record.load()) return;
    std::lock_guard<std::mutex> guard(log->lock);
    log->boxes.push_back(std::move(box));
  });
}

// Each unload has its own try block: an exception leaving a destructor would end the process, and
// a failure with the first library must not keep the second from being unloaded.
Host::~Host() {
  try {
    UnloadCommands();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "host: unloading the command library: %s\n", failure.what());
  }
  try {
    UnloadHandler();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "host: unloading the event handler: %s\n", failure.what());
  }
  // The presenter, window and host registration are taken down only after both unloads, because
  // the libraries are still called with the window and the callback while they shut down.
  plat::SetMessageBoxPresenter(nullptr);
  plat::DestroyMessageWindow(impl_->window);
  RemoveHost(impl_.get());
}

// ---- libraries ---------------------------------------------------------------------

bool Host::LoadCommands(const std::string& path) {
  impl_->RequireMainThread("LoadCommands");
  // Loading does not replace: the caller has to call UnloadCommands first. The library already
  // loaded is left untouched.
  if (impl_->commands.loaded()) {
    impl_->error = "a command library is loaded already";
    return false;
  }
  LoadedLibrary library;
  if (!OpenLibrary(path, kCommandKind, &library, &impl_->error)) return false;
  impl_->error.clear();
  // Must come before the load message, since CallCommandEntry takes the entry address and the
  // build from here.
  impl_->commands = library;
  ReadCommandTable(library.module, impl_->commandTable, impl_->commandTexts);
  // Names looked up by every call by name: indexed once here. The first of
  // two names that compare the same is the one found.
  for (const auto& [number, name] : impl_->commandTable) impl_->commandNumbers.emplace(name, number);
  {
    // The inner block ends the frame before RethrowPending can throw.
    FrameScope scope(*impl_, impl_->PushScratchFrame());
    impl_->CallCommandEntry(kMessageLoad);
  }
  // When a procedure threw during the load message, the exception comes out here in place of the
  // return value, and the library is loaded all the same.
  impl_->RethrowPending();
  return true;
}

bool Host::LoadHandler(const std::string& path) {
  impl_->RequireMainThread("LoadHandler");
  if (impl_->handler.loaded()) {
    impl_->error = "an event handler is loaded already";
    return false;
  }
  LoadedLibrary library;
  if (!OpenLibrary(path, kHandlerKind, &library, &impl_->error)) return false;
  impl_->error.clear();
  impl_->handler = library;
  // The status the handler reports does not affect the return value: true means loaded and called,
  // and attachStatus() tells what the handler answered.
  AttachHandler();
  return true;
}

void Host::AttachHandler() {
  impl_->RequireMainThread("AttachHandler");
  // Without a handler this is a quiet no-op, and the status and result of the last attach stay as
  // they were.
  if (!impl_->handler.loaded()) return;
  {
    FrameScope scope(*impl_, impl_->PushScratchFrame());
    int32_t status = 1;
    impl_->CallHandlerEntry(kMessageLoad, nullptr, &status);
    impl_->attachStatus = status;
    // The scratch variable has to be read inside this block, while its frame still exists.
    const CallFrame& frame = scope.frame();
    const Variable* result = frame.params.empty() ? nullptr : impl_->variables.Find(frame.params[0]);
    // The written mark, not the value, decides: the variable starts as 0, so a handler that writes
    // 0 gives 0.0 and one that writes nothing gives nullopt.
    impl_->attachResult =
        result != nullptr && result->written ? std::optional<double>(NumberOf(result->value)) : std::nullopt;
  }
  impl_->RethrowPending();
}

void Host::DetachHandler() {
  impl_->RequireMainThread("DetachHandler");
  if (!impl_->handler.loaded()) return;
  {
    FrameScope scope(*impl_, impl_->PushScratchFrame());
    // Handed over because the entry takes it, then dropped; attachStatus() goes on telling about
    // the latest attach.
    int32_t status = 1;
    impl_->CallHandlerEntry(kMessageUnload, nullptr, &status);
  }
  impl_->RethrowPending();
}

void Host::UnloadCommands() {
  impl_->RequireMainThread("UnloadCommands");
  if (!impl_->commands.loaded()) return;
  {
    FrameScope scope(*impl_, impl_->PushScratchFrame());
    impl_->CallCommandEntry(kMessageUnload);
  }
  // The unload message has to be delivered first, since after this the entry address no longer
  // points to loaded code.
  plat::UnloadModule(impl_->commands.module);
  impl_->commands = {};
  impl_->commandTable.clear();
  impl_->commandTexts.clear();
  impl_->commandNumbers.clear();
  // Left to the end so that the module is unloaded and all tables are cleared even when a
  // procedure threw during the unload message.
  impl_->RethrowPending();
}

void Host::UnloadHandler() {
  impl_->RequireMainThread("UnloadHandler");
  if (!impl_->handler.loaded()) return;
  // Gives the handler its detach message while its code is still in memory.
  DetachHandler();
  plat::UnloadModule(impl_->handler.module);
  impl_->handler = {};
}

bool Host::commandsLoaded() const { return impl_->commands.loaded(); }
bool Host::handlerLoaded() const { return impl_->handler.loaded(); }
// Says something about a library only while one is loaded; unloading resets it to the default.
Build Host::commandsBuild() const { return impl_->commands.build; }
Build Host::handlerBuild() const { return impl_->handler.build; }
// Set when a load is refused or fails, and emptied by the next load that gets past OpenLibrary.
const std::string& Host::error() const { return impl_->error; }
int32_t Host::attachStatus() const { return impl_->attachStatus; }
std::optional<double> Host::attachResult() const { return impl_->attachResult; }
const std::map<int, std::string>& Host::commands() const { return impl_->commandTable; }
const std::map<int, std::string>& Host::commandTexts() const { return impl_->commandTexts; }

// Searches the index built by LoadCommands, not the table itself. When several numbers carry the
// same name, the lowest is returned, because the index is filled in ascending order and keeps the
// first.
std::optional<int> Host::CommandNumber(const std::string& command) const {
  auto found = impl_->commandNumbers.find(std::string_view(command));
  if (found == impl_->commandNumbers.end()) return std::nullopt;
  return found->second;
}

// ---- calls -------------------------------------------------------------------------

namespace {

// Turns an unknown name into an exception here, because CallNumber, HelpNumber and FlagNumber pass
// on whatever number they are given.
int RequireCommand(const Host& host, const std::string& command) {
  const std::optional<int> number = host.CommandNumber(command);
  if (!number) throw std::invalid_argument("no command " + command + " in the command table");
  return *number;
}

}  // namespace

CallResult Host::Call(const std::string& command, const std::vector<Arg>& args, double presetReturn) {
  return CallNumber(RequireCommand(*this, command), args, presetReturn);
}

// Builds a frame with one field reference per argument, sends the call message and copies the
// return value out of the frame. An argument that cannot be resolved throws before the library is
// called.
CallResult Host::CallNumber(int commandNumber, const std::vector<Arg>& args, double presetReturn) {
  impl_->RequireMainThread("Call");
  if (!impl_->commands.loaded()) throw std::logic_error("no command library is loaded");
  // Both ends of the range count, hence the + 1. The 31 in the message below has to agree with
  // this.
  constexpr size_t kSlots = kLastParamRef - kFirstParamRef + 1;
  if (args.size() > kSlots) throw std::invalid_argument("a command takes at most 31 parameters");
  CallResult result;
  {
    FrameScope scope(*impl_, impl_->PushFrame(commandNumber));
    CallFrame& frame = scope.frame();
    // Set before the entry runs, so a command that sets no return value gives back the preset,
    // with returnSet telling the two cases apart.
    frame.returnValue = presetReturn;
    for (const Arg& arg : args) {
      int16_t ref = 0;
      if (!arg.variable.empty()) {
        const uint64_t stamp = impl_->variables.stamp();
        // The cached reference holds only for the same state of the variables. If X was resolved
        // at stamp 9, a second call at stamp 9 skips the look-up; once the stamp has moved on, the
        // name is resolved again, since the old reference may no longer be X's.
        if (arg.boundStamp == stamp) {
          ref = arg.boundRef;
        } else {
          ref = impl_->variables.RefOf(arg.variable);
          if (ref == 0) throw std::invalid_argument("no host variable " + arg.variable);
          // The argument is const, but these two fields are mutable, so the binding is kept in the
          // caller's own Arg and helps only when that object is passed again.
          arg.boundRef = ref;
          arg.boundStamp = stamp;
        }
      } else {
        ref = impl_->variables.AddTemporary(arg.literal);
        if (ref == 0) throw std::logic_error("no field reference left for a literal parameter");
        // Noted at once, so the frame already knows this temporary if a later argument throws.
        frame.temporaries.push_back(ref);
      }
      // Position decides the field: the first argument is 211, the next 212, and so on.
      frame.params.push_back(ref);
    }
    impl_->CallCommandEntry(kMessageCall);
    // Copied inside the block because the frame reference is not valid after it.
    result.returnSet = frame.returnSet;
    result.returnValue = frame.returnValue;
  }
  impl_->RethrowPending();
  return result;
}

namespace {

using Record = std::vector<uint8_t>;

// The request record of help and flag requests: zeroed, with the byte at 8
// set so the caller can tell whether the library cleared it.
Record NewRequestRecord(int16_t selector) {
  // The zeros matter to the readers: an answer length or flag the library never wrote reads as 0.
  Record record(RequestRecordLayout::size, 0);
  StoreAt<int16_t>(record.data(), RequestRecordLayout::selector, selector);
  record[RequestRecordLayout::cleared] = 1;
  return record;
}

}  // namespace

std::optional<std::u32string> Host::Help(const std::string& command, int16_t selector) {
  return HelpNumber(RequireCommand(*this, command), selector);
}

int16_t Host::Flag(const std::string& command) { return FlagNumber(RequireCommand(*this, command)); }

std::optional<std::u32string> Host::HelpNumber(int commandNumber, int16_t selector) {
  impl_->RequireMainThread("Help");
  if (!impl_->commands.loaded()) throw std::logic_error("no command library is loaded");
  // Declared outside the block because the frame holds a bare pointer into it and the answer is
  // read after the frame has closed.
  Record record = NewRequestRecord(selector);
  {
    FrameScope scope(*impl_, impl_->PushFrame(commandNumber));
    scope.frame().requestRecord = record.data();
    impl_->CallCommandEntry(kMessageHelp);
  }
  impl_->RethrowPending();
  // Keeps "no answer" apart from an empty one: a library that clears the byte and leaves the
  // length at 0 gives an empty string, not nullopt.
  if (record[RequestRecordLayout::cleared] != 0) return std::nullopt;
  std::u32string answer;
  if (impl_->commands.build == Build::Unicode) {
    // The number of whole 4-byte code points that fit between the start of the text and the end of
    // the record.
    constexpr int32_t kRoom = (RequestRecordLayout::size - RequestRecordLayout::answerText32) / 4;
    int32_t length = LoadAt<int32_t>(record.data(), RequestRecordLayout::answerLength);
    // The length was written by the library, so it is forced into 0..kRoom to keep the loop inside
    // the record; -1, for instance, becomes 0.
    length = length < 0 ? 0 : (length > kRoom ? kRoom : length);
    for (int32_t i = 0; i < length; ++i) {
      // i counts code points while offsets count bytes: the third one, i = 2, lies 8 bytes after
      // the start of the text.
      answer += static_cast<char32_t>(LoadAt<uint32_t>(record.data(), RequestRecordLayout::answerText32 + 4 * i));
    }
  } else {
    // The 8-bit build stores its length in a single byte, so it is at most 255, and the uint8_t
    // counter below reaches it without wrapping.
    const uint8_t length = record[RequestRecordLayout::answerLength];
    for (uint8_t i = 0; i < length; ++i) answer += record[RequestRecordLayout::answerText8 + i];
  }
  return answer;
}

// Works like HelpNumber with selector 0, but reads the flag without looking at the byte at 8, so
// an untouched flag and one set to 0 look the same.
int16_t Host::FlagNumber(int commandNumber) {
  impl_->RequireMainThread("Flag");
  if (!impl_->commands.loaded()) throw std::logic_error("no command library is loaded");
  Record record = NewRequestRecord(0);
  {
    FrameScope scope(*impl_, impl_->PushFrame(commandNumber));
    scope.frame().requestRecord = record.data();
    impl_->CallCommandEntry(kMessageFlag);
  }
  impl_->RethrowPending();
  return LoadAt<int16_t>(record.data(), RequestRecordLayout::flag);
}

// ---- variables -----------------------------------------------------------------------

namespace {

// The value is converted to the variable's kind here, so kind and stored value agree from the
// start.
Variable Scalar(VariableKind kind, const Incoming& value) {
  Variable variable;
  variable.kind = kind;
  variable.value = Held(kind, value);
  return variable;
}

// Latin-1 text and bytes go into the store as they are, without a Value
// of code points in between.
Incoming BytesIn(const void* data, size_t size) {
  return Incoming::Characters(Units{static_cast<const uint8_t*>(data), size, 1});
}
Incoming WideIn(const std::u32string& text) {
  // The size counts code points, not bytes: three characters are 3 units of 4 bytes each.
  return Incoming::Characters(Units{reinterpret_cast<const uint8_t*>(text.data()), text.size(), 4});
}

// The gate for the Set functions: built-in variables and lists are refused before anything is
// written.
Variable& ScalarNamed(VariableStore& store, const std::string& name) {
  Variable& variable = store.Named(name);
  if (variable.builtIn || variable.kind == VariableKind::List) {
    throw std::invalid_argument(name + " cannot be set to a value");
  }
  return variable;
}

const Variable& ListNamed(const VariableStore& store, const std::string& name) {
  const Variable& variable = store.Named(name);
  if (variable.kind != VariableKind::List) throw std::invalid_argument(name + " is not a list");
  return variable;
}

// Gives the 0-based position, which serves columns, columnKinds and the cells of a row alike. If a
// column name occurs twice, the first one is found.
size_t ColumnNamed(const Variable& list, const std::string& column) {
  for (size_t i = 0; i < list.columns.size(); ++i) {
    if (SameName(list.columns[i], column)) return i;
  }
  throw std::invalid_argument("no column " + column + " in list " + list.name);
}

}  // namespace

void Host::DefineNumber(const std::string& name, double value) {
  impl_->variables.Define(name, Scalar(VariableKind::Number, Incoming::Number(value)));
}
void Host::DefineText(const std::string& name, const std::string& latin1) {
  impl_->variables.Define(name, Scalar(VariableKind::Character, BytesIn(latin1.data(), latin1.size())));
}
void Host::DefineText(const std::string& name, const std::u32string& text) {
  impl_->variables.Define(name, Scalar(VariableKind::Character, WideIn(text)));
}
void Host::DefineBinary(const std::string& name, const Bytes& bytes) {
  impl_->variables.Define(name, Scalar(VariableKind::Binary, BytesIn(bytes.data(), bytes.size())));
}

void Host::DefineList(const std::string& name, const std::vector<std::string>& columns) {
  Variable list;
  list.kind = VariableKind::List;
  list.value = EmptyDatum(VariableKind::List);
  for (const std::string& column : columns) {
    const Variable& variable = impl_->variables.Named(column);
    // Thrown before Define is reached, so a bad column leaves the store without a partly built
    // list.
    if (variable.kind == VariableKind::List) throw std::invalid_argument("a list column cannot be a list: " + column);
    // Takes the name as the variable itself spells it. Name and kind are copied, so the list needs
    // nothing from the variable later on.
    list.columns.push_back(variable.name);
    list.columnKinds.push_back(variable.kind);
  }
  impl_->variables.Define(name, std::move(list));
}

// RefOf answers 0 for an unknown name, where Named throws.
bool Host::HasVariable(const std::string& name) const { return impl_->variables.RefOf(name) != 0; }
VariableKind Host::Kind(const std::string& name) const { return impl_->variables.Named(name).kind; }
void Host::RemoveVariable(const std::string& name) { impl_->variables.Remove(name); }

void Host::Set(const std::string& name, const Value& value) {
  Variable& variable = ScalarNamed(impl_->variables, name);
  // In place: the variable's storage is reused.
  Assign(variable.value, variable.kind, IncomingOf(value));
}
void Host::SetNumber(const std::string& name, double value) { Set(name, Value::Number(value)); }
void Host::SetText(const std::string& name, const std::string& latin1) {
  Variable& variable = ScalarNamed(impl_->variables, name);
  // The variable keeps the kind it was defined with, and the text is converted to that kind.
  Assign(variable.value, variable.kind, BytesIn(latin1.data(), latin1.size()));
}
void Host::SetText(const std::string& name, const std::u32string& text) {
  Variable& variable = ScalarNamed(impl_->variables, name);
  Assign(variable.value, variable.kind, WideIn(text));
}
void Host::SetBinary(const std::string& name, const Bytes& bytes) {
  Variable& variable = ScalarNamed(impl_->variables, name);
  Assign(variable.value, variable.kind, BytesIn(bytes.data(), bytes.size()));
}

Value Host::Get(const std::string& name) const { return ValueOf(impl_->variables.Named(name).value); }
double Host::Number(const std::string& name) const { return NumberOf(impl_->variables.Named(name).value); }
std::u32string Host::Text32(const std::string& name) const { return TextOf(impl_->variables.Named(name).value); }
std::string Host::Text(const std::string& name) const { return Latin1Of(impl_->variables.Named(name).value); }
Bytes Host::Binary(const std::string& name) const { return BytesOf(impl_->variables.Named(name).value); }

int Host::RowCount(const std::string& list) const {
  return static_cast<int>(ListNamed(impl_->variables, list).rows.size());
}

namespace {

const Datum& CellNamed(const VariableStore& store, const std::string& list, int row, const std::string& column) {
  const Variable& variable = ListNamed(store, list);
  const size_t index = ColumnNamed(variable, column);
  // Testing for less than 1 first keeps 0 and negative rows away from the cast, which would turn a
  // negative number into a huge one.
  if (row < 1 || static_cast<size_t>(row) > variable.rows.size()) {
    throw std::out_of_range("list " + list + " has no row " + std::to_string(row));
  }
  // Callers count rows from 1, so row 1 is rows[0].
  return variable.rows[static_cast<size_t>(row - 1)][index];
}

}  // namespace

Value Host::Cell(const std::string& list, int row, const std::string& column) const {
  return ValueOf(CellNamed(impl_->variables, list, row, column));
}

std::string Host::CellText(const std::string& list, int row, const std::string& column) const {
  return Latin1Of(CellNamed(impl_->variables, list, row, column));
}

void Host::AddRow(const std::string& list, const std::vector<Value>& cells) {
  Variable& variable = impl_->variables.Named(list);
  if (variable.kind != VariableKind::List) throw std::invalid_argument(list + " is not a list");
  if (cells.size() > variable.columns.size()) throw std::invalid_argument("more cells than columns in " + list);
  std::vector<Datum> row;
  for (size_t i = 0; i < variable.columns.size(); ++i) {
    const VariableKind kind = variable.columnKinds[i];
    // Missing cells at the end are filled: two values for three columns give a third cell that is
    // empty in that column's kind. Every row added here is thus as wide as the column list, which
    // CellNamed relies on.
    row.push_back(i < cells.size() ? Held(kind, IncomingOf(cells[i])) : EmptyDatum(kind));
  }
  // Added only when complete, so an exception during conversion leaves the list unchanged.
  variable.rows.push_back(std::move(row));
}

void Host::ClearList(const std::string& list) {
  Variable& variable = impl_->variables.Named(list);
  if (variable.kind != VariableKind::List) throw std::invalid_argument(list + " is not a list");
  // Only the rows go; the columns and their kinds stay, and AddRow can be used again straight
  // away.
  variable.rows.clear();
}

std::vector<std::string> Host::ListColumns(const std::string& list) const {
  return ListNamed(impl_->variables, list).columns;
}

// ---- procedures and named pointers ---------------------------------------------------

void Host::RegisterProcedure(const std::string& name, std::function<void()> procedure) {
  // An empty function means removal, so RunProcedure then records the name and does nothing more.
  if (procedure) {
    impl_->procedures[FoldName(name)] = std::move(procedure);
  } else {
    impl_->procedures.erase(FoldName(name));
  }
}

namespace {
void RequireHistory(const Host::Impl& host, const char* what) {
  if (!host.recording) throw std::logic_error(std::string(what) + " are kept only while the history is recorded");
}
}  // namespace

void Host::StrictProtocol(bool strict) {
  impl_->RequireMainThread("StrictProtocol");
  impl_->strict = strict;
}
bool Host::strictProtocol() const { return impl_->strict; }

void Host::RecordHistory(bool record) {
  impl_->RequireMainThread("RecordHistory");
  impl_->recording = record;
  impl_->messageBoxes->record.store(record);
}
bool Host::recordingHistory() const { return impl_->recording; }

size_t Host::historySize() const {
  std::lock_guard<std::mutex> guard(impl_->messageBoxes->lock);
  return impl_->procedureCalls.size() + impl_->delivered.size() + impl_->messageBoxes->boxes.size();
}

const std::vector<std::string>& Host::procedureCalls() const {
  RequireHistory(*impl_, "procedure calls");
  return impl_->procedureCalls;
}
void Host::ClearProcedureCalls() { impl_->procedureCalls.clear(); }

void* Host::NamedPointer(const std::string& name) const {
  auto found = impl_->namedPointers.find(Utf32FromUtf8(name));
  // Null can also be a stored pointer that is null; HasNamedPointer tells that from an absent
  // name.
  return found == impl_->namedPointers.end() ? nullptr : found->second;
}

bool Host::HasNamedPointer(const std::string& name) const {
  return impl_->namedPointers.count(Utf32FromUtf8(name)) != 0;
}

// ---- message boxes and checks ----------------------------------------------------------

std::vector<MessageBoxRecord> Host::messageBoxes() const {
  // Any thread: the log's own flag, not the main thread's.
  if (!impl_->messageBoxes->record.load())
    throw std::logic_error("message boxes are kept only while the history is recorded");
  std::lock_guard<std::mutex> guard(impl_->messageBoxes->lock);
  return impl_->messageBoxes->boxes;
}

void Host::ClearMessageBoxes() {
  std::lock_guard<std::mutex> guard(impl_->messageBoxes->lock);
  impl_->messageBoxes->boxes.clear();
}

// Needs no lock, as the flag is atomic; it applies to boxes that come after it and does not print
// those already recorded.
void Host::EchoMessageBoxes(bool echo) { impl_->messageBoxes->echo.store(echo); }

int Host::offThreadCallbacks() const { return impl_->offThreadCallbacks.load(); }
const std::vector<intptr_t>& Host::unknownCallbackCodes() const { return impl_->unknownCodes; }

}  // namespace host
