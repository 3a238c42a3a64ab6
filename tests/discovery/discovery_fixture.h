// Shared set-up of the discovery tests: support folders holding the
// runtime's two libraries (or not), the settings that point the command
// library at one, and the host of one build with both libraries loaded.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/library_fixture.h"
#include "tests/support/network_namespace.h"

namespace discoverytest {

namespace fs = std::filesystem;

inline const fs::path kRuntimeDir = DISCOVERY_RUNTIME_DIR;
inline const fs::path kStubNetwork = DISCOVERY_STUB_NETWORK;

// A support folder of the test's own, under its working directory, with
// links to the chosen library files and the given mode (made anew).
inline fs::path MakeSupportFolder(const std::string& name, const fs::path& coreFoundation, const fs::path& cfNetwork,
                                  mode_t mode = 0755) {
  fs::path folder = fs::current_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (!coreFoundation.empty()) fs::create_symlink(coreFoundation, folder / "CoreFoundation.dll");
  if (!cfNetwork.empty()) fs::create_symlink(cfNetwork, folder / "CFNetwork.dll");
  chmod(folder.c_str(), mode);
  return folder;
}

inline fs::path RuntimeFolder(mode_t mode = 0755) {
  return MakeSupportFolder("runtime", kRuntimeDir / "CoreFoundation.dll", kRuntimeDir / "CFNetwork.dll", mode);
}

// The commands that give a network namespace a loopback that carries
// multicast (mDNS), and refuse to run where it shows any other interface.
inline const std::vector<std::string> kMulticastLoopbackOnly = {
    "ip link set lo up",
    "ip link set lo multicast on",
    "ip route add 224.0.0.0/4 dev lo",
    "test \"$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$')\" = ''",
};

// The verdict of `run(build, work)` — a test across processes that gives
// the text of its failures, "" for none — run in a network namespace of
// its own (kMulticastLoopbackOnly) with the runtime's folder made and a
// temporary folder `work`; skipped where no namespace can be made.
#define EXPECT_ACROSS_PROCESSES(build, run)                                                            \
  do {                                                                                                 \
    ::testsupport::TemporaryDirectory directory;                                                       \
    ::discoverytest::RuntimeFolder();                                                                  \
    const ::std::filesystem::path work = directory.path();                                             \
    EXPECT_NAMESPACE_RUN(::testsupport::RunInNetworkNamespace(::discoverytest::kMulticastLoopbackOnly, \
                                                              [&] { return run(build, work); }));      \
  } while (0)

// The settings: the support folder (none when empty) and the runtime's
// engine ("fake" keeps everything inside this process).
inline std::string DiscoverySettings(const std::string& folder, const std::string& engine = "fake",
                                     const std::string& extra = "") {
  std::string text;
  if (!folder.empty()) text += "[SOFTWARE\\Apple Inc.\\Apple Application Support]\nInstallDir=" + folder + "\n";
  text += "[SOFTWARE\\Sockwell\\Discovery Runtime]\nEngine=" + engine + "\n" + extra;
  return text;
}

// True when the runtime's core library is mapped into this process.
inline bool RuntimeMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("CoreFoundation.dll") != std::string::npos) return true;
  return false;
}

class DiscoveryTest : public testsupport::LibraryTest {
 protected:
  void UseSettingsText(const std::string& text) { testsupport::UseSettings(directory_.path() / "settings.ini", text); }
};

}  // namespace discoverytest
