// sockhost: runs a host program written in Lua on our host library.
//
//   sockhost [options] script.lua [arguments...]
//
// Loads the event handler and the command library, runs the script, then
// runs the host's message loop until the script calls sockhost.stop() or
// the user interrupts. Exit statuses are in README.md beside this file.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/host.h"
#include "host/sockhost/script.h"
#include "platform/blocks.h"
#include "platform/interrupts.h"
#include "platform/modules.h"

namespace {

constexpr int kScriptFailed = 1;
constexpr int kUsage = 2;

struct Options {
  bool unicode = false;
  bool debugBlocks = false;
  bool strict = false;
  std::string libraryDirectory;
  std::string commands;
  std::string handler;
  std::string script;
  std::vector<std::string> arguments;
};

void PrintUsage(FILE* to) {
  std::fputs(
      "usage: sockhost [options] script.lua [arguments...]\n"
      "  --unicode          load the Unicode builds (libSockwellU.so, libSockheraldU.so)\n"
      "  --lib-dir DIR      look for the libraries in DIR (default: ../lib beside the program)\n"
      "  --commands FILE    the command library to load\n"
      "  --handler FILE     the event handler to load\n"
      "  --debug-blocks     print the memory blocks still live once everything is unloaded\n"
      "  --strict           answer the libraries only what the callback protocol promises\n"
      "                     (also with SOCKWELL_HOST_STRICT=1 in the environment)\n"
      "  --help             this text\n",
      to);
}

// Nullopt with a message printed when the command line is wrong; the
// exit status to end with (0 for --help) in `exitNow`.
std::optional<Options> ParseOptions(int argc, char** argv, int* exitNow) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sockhost: %s needs a value\n", option);
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      *exitNow = 0;
      return std::nullopt;
    } else if (arg == "--unicode") {
      options.unicode = true;
    } else if (arg == "--debug-blocks") {
      options.debugBlocks = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--lib-dir" || arg == "--commands" || arg == "--handler") {
      const std::optional<std::string> given = value(arg.c_str());
      if (!given) {
        *exitNow = kUsage;
        return std::nullopt;
      }
      (arg == "--lib-dir"    ? options.libraryDirectory
       : arg == "--commands" ? options.commands
                             : options.handler) = *given;
    } else if (arg == "--") {
      ++i;
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "sockhost: unknown option %s\n", arg.c_str());
      *exitNow = kUsage;
      PrintUsage(stderr);
      return std::nullopt;
    } else {
      break;
    }
  }
  if (i >= argc) {
    PrintUsage(stderr);
    *exitNow = kUsage;
    return std::nullopt;
  }
  options.script = argv[i];
  options.arguments.assign(argv + i + 1, argv + argc);
  return options;
}

std::filesystem::path ProgramLibraryDirectory(const char* argv0) {
  std::error_code failure;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) program = std::filesystem::absolute(argv0, failure);
  return program.parent_path().parent_path() / "lib";
}

void Report(const std::string& text) { std::fprintf(stderr, "sockhost: %s\n", text.c_str()); }

// Everything that needs the host, so that the host is gone (the libraries
// unloaded) when the caller counts the blocks left.
int RunScript(const Options& options, const char* argv0) {
  const std::filesystem::path directory = options.libraryDirectory.empty()
                                              ? ProgramLibraryDirectory(argv0)
                                              : std::filesystem::path(options.libraryDirectory);
  const std::string suffix = options.unicode ? "U" : "";
  const std::string commands =
      options.commands.empty() ? (directory / plat::LibraryFileName("Sockwell" + suffix)).string() : options.commands;
  const std::string handler =
      options.handler.empty() ? (directory / plat::LibraryFileName("Sockherald" + suffix)).string() : options.handler;

  // The history stays off: a server runs for as long as it is wanted and
  // keeps nothing per call.
  host::Host host;
  host.EchoMessageBoxes(true);
  if (options.strict) host.StrictProtocol(true);
  if (!host.LoadHandler(handler) || !host.LoadCommands(commands)) {
    Report(host.error());
    return kUsage;
  }
  const bool unicode = host.commandsBuild() == host::Build::Unicode;
  sockhost::Script script(host, unicode ? "unicode" : "8-bit");

  int status = 0;
  {
    plat::InterruptWatch watch([&script](int signal) { script.Interrupt(signal); });
    try {
      script.RunFile(options.script, options.arguments);
      status = script.RunLoop();
    } catch (const sockhost::ExitRequest& exit) {
      status = exit.status;
    } catch (const sockhost::Interrupted&) {
      status = 128 + script.interruptSignal();
      const int signal = script.interruptSignal();
      Report(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"));
    } catch (const sockhost::ScriptFailure& failure) {
      Report(failure.message);
      status = kScriptFailed;
    } catch (const std::exception& failure) {
      Report(failure.what());
      status = kScriptFailed;
    }
  }
  // Procedures that the libraries might call while they unload find
  // nothing to run: the script is over.
  script.Close();
  try {
    host.UnloadCommands();
    host.UnloadHandler();
  } catch (const std::exception& failure) {
    Report(std::string("while unloading: ") + failure.what());
    if (status == 0) status = kScriptFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and
  // the interrupts reach only the watching thread.
  plat::BlockInterrupts();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  int exitNow = kUsage;
  const std::optional<Options> options = ParseOptions(argc, argv, &exitNow);
  if (!options) return exitNow;

  int status = kScriptFailed;
  try {
    status = RunScript(*options, argv[0]);
  } catch (const std::exception& failure) {
    Report(failure.what());
  }
  if (options->debugBlocks)
    std::fprintf(stderr, "sockhost: live blocks at exit: %lld\n", static_cast<long long>(plat::LiveBlockCount()));
  std::fflush(stdout);
  return status;
}
