// AboutSockwell (command 1), TCP.Version (58) and TCP.Idle (9).
#include <cstdio>
#include <string>

#include "frame/command_library.h"
#include "frame/commands.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/messages.h"

namespace frame {

namespace {

// Two ints of at most 11 characters each, a dot and the NUL come to 24, so 32 units hold any pair;
// major 1 and minor 1 give "1.1".
std::string WinSockVersionText(const SharedState* state) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d", static_cast<int>(state->winsockMajor),
                static_cast<int>(state->winsockMinor));
  return text;
}

}  // namespace

ReturnCode AboutCommand() {
  SharedState* state = sharedState.load();
  std::string winsock = WinSockVersionText(state);
  int count = GetParamCount();
  int32_t verbose = GetParamInt(ParamRef(1));

  if (verbose == 1) {
    loggingSwitch = 1;
    EnsureTraceLogOpen(state);
  } else {
    loggingSwitch = 0;
    CloseTraceLog(state);
  }
  state->loggingOn = loggingSwitch;

  if (count < 2) {
    std::string text = std::string("Sockwell v") + state->version + " for Windows NT requires WinSock v" + winsock +
                       " or greater.\nCompatible with Windows NT versions 3.51 and 4.0.\n" +
                       (loggingSwitch ? "Logging is on." : "Logging is off.");
    plat::ShowMessageBox(hostWindow.load(), TextToUtf16(text.c_str()), u"About Sockwell");
  } else {
    SetParamText(ParamRef(2), winsock.c_str());
    if (count >= 3) SetParamText(ParamRef(3), state->version);
    if (count >= 4) SetParamLong(ParamRef(4), verbose);
  }
  return kDone;
}

ReturnCode VersionCommand() {
  SharedState* state = sharedState.load();
  int count = GetParamCount();
  if (count < 1) return kBadParameter;
  SetParamText(ParamRef(1), ("WinSock version: " + WinSockVersionText(state)).c_str());
  if (count >= 2) SetParamText(ParamRef(2), state->version);
  return kDone;
}

ReturnCode IdleCommand() { return kDone; }

}  // namespace frame
