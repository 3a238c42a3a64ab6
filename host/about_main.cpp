// sockwell-about: loads the 8-bit command library and event handler, calls
// AboutSockwell(0, ws, ver, state) and TCP.Version(v, ext), and prints what
// came back.
//
//   sockwell-about [library-directory]
//
// The libraries are libSockwell.so and libSockherald.so in the directory
// given, or in ../lib beside the program. Exits 1 when a library cannot be
// loaded; a command that is missing or leaves values unset is reported and
// does not change the exit status.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/host.h"
#include "platform/modules.h"

namespace {

std::filesystem::path LibraryDirectory(int argc, char** argv) {
  if (argc > 1) return argv[1];
  std::error_code failure;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) program = std::filesystem::absolute(argv[0], failure);
  return plat::LibraryFolderOfProgram(program.string());
}

std::string Describe(const host::CallResult& result) {
  return result.returnSet ? "return " + std::to_string(result.code()) : std::string("return not set");
}

// Calls `command` and prints "command: return n, <label><value>, ...".
void CallAndPrint(host::Host& host, const std::string& command, const std::vector<host::Arg>& args,
                  const std::vector<std::pair<std::string, std::string>>& shown) {
  if (!host.CommandNumber(command)) {
    std::printf("%s: not in the command table of the library\n", command.c_str());
    return;
  }
  const host::CallResult result = host.Call(command, args);
  std::string line = command + ": " + Describe(result);
  for (const auto& [label, variable] : shown) {
    const std::string value = host::Utf8FromUtf32(host.Text32(variable));
    line += ", " + label + (value.empty() ? "(empty)" : value);
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path directory = LibraryDirectory(argc, argv);
  host::Host host;
  host.EchoMessageBoxes(true);

  const std::string commands = (directory / plat::LibraryFileName("Sockwell")).string();
  const std::string handler = (directory / plat::LibraryFileName("Sockherald")).string();
  if (!host.LoadCommands(commands)) {
    std::fprintf(stderr, "sockwell-about: %s\n", host.error().c_str());
    return 1;
  }
  if (!host.LoadHandler(handler)) {
    std::fprintf(stderr, "sockwell-about: %s\n", host.error().c_str());
    return 1;
  }
  std::printf("loaded %s (%zu commands) and %s\n", commands.c_str(), host.commands().size(), handler.c_str());

  host.DefineText("ws");
  host.DefineText("ver");
  host.DefineText("state");
  CallAndPrint(host, "AboutSockwell",
               {host::Arg::Num(0), host::Arg::Ref("ws"), host::Arg::Ref("ver"), host::Arg::Ref("state")},
               {{"WinSock ", "ws"}, {"Sockwell ", "ver"}, {"logging ", "state"}});

  host.DefineText("v");
  host.DefineText("ext");
  CallAndPrint(host, "TCP.Version", {host::Arg::Ref("v"), host::Arg::Ref("ext")}, {{"", "v"}, {"", "ext"}});
  return 0;
}
