// The command library's entry point: load, command calls, unload, and the
// host's help and flag requests.
#include <cstring>

#include "frame/command_library.h"
#include "frame/command_table.h"
#include "frame/host_protocol.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/winsock_start.h"

namespace frame {

int32_t loggingSwitch = 0;
std::optional<plat::CriticalSection> closeLock;

const Command* FindCommand(int number) {
  if (number < 1 || number > kCommandCount) return nullptr;
  const Command* command = &kCommands[number - 1];
  SOCK_CHECK(command->number == number && command->handler != nullptr);
  return command;
}

namespace {

char sharedKey[16];

// TCP.NewSession's netService? parameter.
constexpr int kNetServiceParam = 6;

bool NeedsDiscovery(const Command& command) {
  if (command.needs & kNeedsDiscovery) return true;
  return (command.needs & kNeedsDiscoveryForNetService) && GetParamNumber(ParamRef(kNetServiceParam)) != 0;
}

void Run(const Command& command) {
  if (ReturnCode code = command.handler(); code != kReturnValueAsSet) SetReturnCode(code);
}

void Dispatch() {
  const Command* command = FindCommand(static_cast<int16_t>(GetCommandNumber() & 0xFFFF));
  if (command && (command->needs & kRunsWithoutSharedState)) return Run(*command);
  SharedState* state = AcquireSharedState();
  if (!state) return SetReturnCode(kNotAttached);
  state->commandsAttached = 1;
  if (ReturnCode started = EnsureWinSock(state); started != kDone) return SetReturnCode(started);
  // A number outside the table goes through the same checks and then does
  // nothing: the return value stays as the host set it.
  if (!command) return;
  if (NeedsDiscovery(*command)) {
    if (ReturnCode prepared = PrepareDiscovery(state)) return SetReturnCode(prepared);
  }
  if ((command->needs & kNeedsEventHandler) && !state->handlerAttached) return SetReturnCode(kNotAttached);
  if (state->loggingOn.load(std::memory_order_relaxed) != loggingSwitch) state->loggingOn = loggingSwitch;
  state->hostCallback = CurrentHostCallback();
  Run(*command);
}

void Unload() {
  if (SharedState* state = sharedState.load()) {
    CloseSessionsAtUnload(state);
    LeaveSharedState(state, sharedKey);
  }
  closeLock.reset();
}

template <typename T>
void WriteRecord(unsigned char* record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// Writes a help answer into the request record in the build's layout.
void WriteHelpAnswer(unsigned char* record, const HostString& answer) {
  using Layout = hostapi::RequestRecordLayout;
  if constexpr (kUnicodeBuild) {
    constexpr size_t kMaxAnswer = (Layout::size - Layout::answerText32) / sizeof(HostChar);
    size_t length = answer.size() > kMaxAnswer ? kMaxAnswer : answer.size();
    WriteRecord<int32_t>(record, Layout::answerLength, static_cast<int32_t>(length));
    std::memcpy(record + Layout::answerText32, answer.data(), length * sizeof(HostChar));
  } else {
    size_t length = answer.size() > 255 ? 255 : answer.size();
    record[Layout::answerLength] = static_cast<unsigned char>(length);
    std::memcpy(record + Layout::answerText8, answer.data(), length);
  }
  record[Layout::cleared] = 0;
}

// The parameter line of a command: "Parms: " and its text from the first
// '(' up to the ':' before the code, converted as a string resource is.
HostString ParameterLine(int number) {
  HostString line = WidenText("Parms: ");
  const Command* command = FindCommand(number);
  if (!command) return line;
  size_t units = 0;
  while (command->text[units] && units < 1023) ++units;  // as loaded into a 1024-unit buffer
  HostString entry = Utf16ToHostText(command->text, units);
  size_t colon = entry.find(HostChar(':'));
  if (colon != HostString::npos) entry.resize(colon);
  size_t open = entry.find(HostChar('('));
  if (open != HostString::npos) line += entry.substr(open);
  return line;
}

void AnswerHelp() {
  auto* record = static_cast<unsigned char*>(GetRequestRecord());
  if (!record) return;
  int number = GetCommandNumber();
  int16_t selector;
  std::memcpy(&selector, record + hostapi::RequestRecordLayout::selector, sizeof selector);
  if (selector == hostapi::kHelpParameters)
    WriteHelpAnswer(record, ParameterLine(number));
  else if (selector == hostapi::kHelpReturn)
    WriteHelpAnswer(record, WidenText("Return Code :"));
}

void AnswerFlag() {
  auto* record = static_cast<unsigned char*>(GetRequestRecord());
  if (record) WriteRecord<int16_t>(record, hostapi::RequestRecordLayout::flag, 1);
}

}  // namespace

}  // namespace frame

HOST_ENTRY void AboutSockwell(intptr_t message, intptr_t /*reserved1*/, intptr_t window, intptr_t /*reserved2*/,
                              intptr_t /*reserved3*/, hostapi::HostCallback callback) {
  using namespace frame;
  // Shared words are stored only when they change: a store to one is a
  // full barrier, which every command call would pay otherwise.
  if (hostWindow.load(std::memory_order_relaxed) != window) hostWindow = window;
  SetHostCallback(callback);
  switch (static_cast<int16_t>(message)) {
    case hostapi::kMessageLoad:
      CopyText(sharedKey, sizeof sharedKey, kSharedKey);
      if (!closeLock) closeLock.emplace();
      break;
    case hostapi::kMessageCall:
      Dispatch();
      break;
    case hostapi::kMessageUnload:
      Unload();
      break;
    case hostapi::kMessageHelp:
      AnswerHelp();
      break;
    case hostapi::kMessageFlag:
      AnswerFlag();
      break;
    default:
      break;
  }
}
