// The command library's entry point: load, command calls, unload, and the
// host's help and flag requests.
#include <cstring>

#include "frame/command_library.h"
#include "frame/commands.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"

namespace frame {

int32_t loggingSwitch = 0;
plat::CriticalSection* closeLock = nullptr;

namespace {

char sharedKey[16];

enum : int {
  kNetServiceSupportPath = 50,
  kNewSession = 33,
};

// Commands that use service discovery, and TCP.NewSession when its
// netService? parameter is set.
bool NeedsDiscovery(int number) {
  switch (number) {
    case 39: case 40: case 51: case 52:
      return true;
    case kNewSession:
      return GetParamNumber(ParamRef(6)) != 0;
    default:
      return false;
  }
}

// Commands that need the event handler attached.
bool NeedsEventHandler(int number) {
  switch (number) {
    case 2: case 3: case 16: case 17: case 19: case 33: case 34:
      return true;
    default:
      return false;
  }
}

void RunHandler(int number) {
  if (CommandHandler handler = CommandHandlerOf(number)) handler();
}

void Dispatch() {
  int number = static_cast<int16_t>(GetCommandNumber() & 0xFFFF);
  if (number == kNetServiceSupportPath) {
    RunHandler(number);
    return;
  }
  SharedState* state = AcquireSharedState();
  sharedState = state;
  if (!state) return SetReturnCode(7);
  state->commandsAttached = 1;
  if (state->winsockMajor == 0 && StartWinSock(state) != 0) return SetReturnCode(4);
  // No discovery runtime is bound in this build.
  if (NeedsDiscovery(number)) return SetReturnCode(20);
  if (NeedsEventHandler(number) && !state->handlerAttached) return SetReturnCode(7);
  state->loggingOn = loggingSwitch;
  state->hostCallback = CurrentHostCallback();
  RunHandler(number);
}

void Unload() {
  SharedState* state = sharedState.load();
  if (state) {
    if (!state->handlerAttached) {
      NamedPointerRemove(sharedKey);
      FreeSharedState(state);
    } else {
      state->commandsAttached = 0;
    }
  }
  delete closeLock;
  closeLock = nullptr;
  sharedState = nullptr;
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

void AnswerHelp() {
  auto* record = static_cast<unsigned char*>(GetRequestRecord());
  if (!record) return;
  int number = GetCommandNumber();
  int16_t selector;
  std::memcpy(&selector, record + hostapi::RequestRecordLayout::selector, sizeof selector);
  HostString answer;
  if (selector == hostapi::kHelpParameters) {
    HostString entry = LoadLibraryString(static_cast<uint32_t>(49 + number), 1024);
    size_t colon = entry.find(HostChar(':'));
    if (colon != HostString::npos) entry.resize(colon);
    size_t open = entry.find(HostChar('('));
    answer = WidenText("Parms: ") + (open == HostString::npos ? HostString() : entry.substr(open));
  } else if (selector == hostapi::kHelpReturn) {
    answer = WidenText("Return Code :");
  } else {
    return;
  }
  WriteHelpAnswer(record, answer);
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
  hostWindow = window;
  SetHostCallback(callback);
  switch (static_cast<int16_t>(message)) {
    case hostapi::kMessageLoad:
      CopyText(sharedKey, sizeof sharedKey, kSharedKey);
      if (!closeLock) closeLock = new plat::CriticalSection();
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
