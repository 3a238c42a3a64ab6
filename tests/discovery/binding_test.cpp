// The support folder, the loading and binding of the discovery libraries,
// and the dispatcher's gate: without a usable runtime every discovery
// command returns 20 and every other command works.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/discovery/discovery_fixture.h"

namespace {

using discoverytest::DiscoveryTest;
using host::Arg;
namespace fs = std::filesystem;

class SupportPath : public DiscoveryTest {};

struct FolderCase {
  const char* label;
  std::string setting;  // empty: no value in the settings
  int code;
  std::string field;
};

TEST_P(SupportPath, ComesFromTheSettingsWithATrailingBackslash) {
  const std::string longest(233, 'f');
  const std::vector<FolderCase> cases = {
      {"no value", "", 10, ""},
      {"without a trailing backslash", "C:\\Program Files\\Support", 0, "C:\\Program Files\\Support\\"},
      {"with one", "C:\\Support\\", 0, "C:\\Support\\"},
      {"233 characters", "/" + longest.substr(1), 0, "/" + longest.substr(1) + "\\"},
      {"234 characters", "/" + longest, 10, ""},
  };
  LoadCommands();  // without the event handler: the command needs no shared block
  host_.DefineText("path", "old");
  for (const FolderCase& c : cases) {
    UseSettingsText(discoverytest::DiscoverySettings(c.setting));
    EXPECT_EQ(Call("TCP.NetServiceSupportPath", {Arg::Ref("path")}), c.code) << c.label;
    EXPECT_EQ(host_.Text("path"), c.field) << c.label;
  }
}
INSTANTIATE_BOTH_BUILDS(SupportPath);

// Every command that needs the libraries, with the parameters it would be
// given; each one's variables are made before the call.
struct DiscoveryCall {
  const char* command;
  std::function<std::vector<Arg>(host::Host&)> args;
};

std::vector<DiscoveryCall> DiscoveryCalls() {
  return {
      {"TCP.GetNetServices",
       [](host::Host& h) {
         h.DefineText("name");
         h.DefineNumber("id");
         h.DefineList("services", {"name", "id"});
         return std::vector<Arg>{Arg::Text(""), Arg::Text("_sockwell._tcp"), Arg::Ref("services")};
       }},
      {"TCP.NetServiceRequest",
       [](host::Host& h) {
         h.DefineText("response", "old");
         return std::vector<Arg>{Arg::Num(1), Arg::Text("ping"), Arg::Ref("response"), Arg::Num(1)};
       }},
      {"TCP.ListToPayloadString",
       [](host::Host& h) {
         h.DefineText("cell");
         h.DefineList("rows", {"cell"});
         h.DefineText("payload", "old");
         return std::vector<Arg>{Arg::Ref("rows"), Arg::Text("rows"), Arg::Ref("payload")};
       }},
      {"TCP.PayloadStringToList",
       [](host::Host& h) {
         h.DefineText("cell");
         h.DefineList("rows", {"cell"});
         return std::vector<Arg>{Arg::Text("<plist/>"), Arg::Ref("rows"), Arg::Text("rows")};
       }},
      {"TCP.NewSession",
       [](host::Host& h) {
         h.DefineNumber("sess");
         return std::vector<Arg>{Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(1)};
       }},
  };
}

// A support folder that cannot serve, and the trace line it leaves with
// logging on (empty: none expected).
struct UnavailableCase {
  const char* label;
  std::function<std::string()> folder;  // empty text: no folder in the settings
  const char* traceLine;
};

const UnavailableCase kUnavailable[] = {
    {"no folder in the settings", [] { return std::string(); }, ""},
    {"a folder without the files", [] { return discoverytest::MakeSupportFolder("empty", {}, {}).string(); },
     "Discovery library not found: "},
    {"a file missing one of the 95 names",
     [] {
       return discoverytest::MakeSupportFolder("stub", discoverytest::kRuntimeDir / "CoreFoundation.dll",
                                               discoverytest::kStubNetwork)
           .string();
     },
     ""},
    {"a file missing a name that nothing calls",
     [] {
       return discoverytest::MakeSupportFolder("uncalled", discoverytest::kRuntimeDir / "CoreFoundation.dll",
                                               DISCOVERY_STUB_NETWORK_UNCALLED)
           .string();
     },
     ""},
    {"a world-writable folder", [] { return discoverytest::RuntimeFolder(0777).string(); },
     "Discovery library not loaded, writable by others than its owner: "},
    // The runtime is there, but only a full path is loaded: a relative one
    // depends on the current folder.
    {"a folder that is not a full path",
     [] {
       discoverytest::RuntimeFolder();
       return std::string("runtime");
     },
     "Discovery library not loaded, the support folder is not a full path: "},
};

// Each case in a process of its own: a library once loaded stays.
class DiscoveryUnavailable : public DiscoveryTest {};

TEST_P(DiscoveryUnavailable, EveryDiscoveryCommandReturns20AndEverythingElseWorks) {
  for (const UnavailableCase& c : kUnavailable) {
    SCOPED_TRACE(c.label);
    UseSettingsText(discoverytest::DiscoverySettings(c.folder()));
    LoadBoth();
    host_.DefineText("version");
    ASSERT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("version")}), 0);  // logging on
    for (const DiscoveryCall& call : DiscoveryCalls()) {
      // Twice: a failed binding is tried again and fails the same way.
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Call(call.command, call.args(host_), 0), 20) << call.command;
        for (const char* name : {"name", "id", "services", "response", "cell", "rows", "payload", "sess"})
          if (host_.HasVariable(name)) host_.RemoveVariable(name);
      }
    }
    EXPECT_EQ(host_.Text("version").empty(), false);
    // Everything else works: a plain session, an encoding, the support path.
    host_.DefineNumber("sess");
    EXPECT_EQ(
        Call("TCP.NewSession", {Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(0)}),
        0);
    EXPECT_NE(host_.Number("sess"), 0);
    EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("sess")}), 0);
    host_.DefineText("data", "abc");
    EXPECT_EQ(Call("TCP.Base64Encode", {Arg::Ref("data")}), 0);
    EXPECT_EQ(host_.Text("data"), "YWJj");
    ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("version")}), 0);  // logging off, log closed
    const std::string log = directory_.Read("SockwellLog.txt");
    if (*c.traceLine) {
      EXPECT_NE(log.find(c.traceLine), std::string::npos) << log;
    }
    host_.UnloadCommands();
    host_.UnloadHandler();
    for (const char* name : {"version", "sess", "data"}) host_.RemoveVariable(name);
    std::error_code ignored;
    fs::remove(directory_.path() / "SockwellLog.txt", ignored);
  }
  EXPECT_EQ(plat::LiveBlockCount(), 0);
}
INSTANTIATE_BOTH_BUILDS(DiscoveryUnavailable);

class DiscoveryAvailable : public DiscoveryTest {};

TEST_P(DiscoveryAvailable, TheHandlerLoadsAtAttachAndANetServiceSessionPassesTheGate) {
  UseSettingsText(discoverytest::DiscoverySettings(discoverytest::RuntimeFolder().string()));
  EXPECT_FALSE(discoverytest::RuntimeMapped());
  LoadHandler();
  EXPECT_TRUE(discoverytest::RuntimeMapped());
  LoadCommands();
  host_.DefineNumber("sess");
  ASSERT_EQ(
      Call("TCP.NewSession", {Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(1)}),
      0);
  EXPECT_NE(host_.Number("sess"), 0);
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("sess")}), 0);
  host_.UnloadCommands();
  host_.UnloadHandler();
  // The libraries stay: their threads may outlive every reference.
  EXPECT_TRUE(discoverytest::RuntimeMapped());
  EXPECT_EQ(plat::LiveBlockCount(), 0);
}

TEST_P(DiscoveryAvailable, TheDispatcherLoadsWhatTheAttachDidNotFind) {
  // Installed after the handler attached: the first net-service session
  // loads and binds; a plain one never needs the libraries.
  UseSettingsText(discoverytest::DiscoverySettings(""));
  LoadBoth();
  EXPECT_FALSE(discoverytest::RuntimeMapped());
  UseSettingsText(discoverytest::DiscoverySettings(discoverytest::RuntimeFolder().string()));
  host_.DefineNumber("sess");
  EXPECT_EQ(
      Call("TCP.NewSession", {Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(0)}),
      0);
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("sess")}), 0);
  EXPECT_FALSE(discoverytest::RuntimeMapped());
  EXPECT_EQ(
      Call("TCP.NewSession", {Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(1)}),
      0);
  EXPECT_TRUE(discoverytest::RuntimeMapped());
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("sess")}), 0);
}
INSTANTIATE_BOTH_BUILDS(DiscoveryAvailable);

}  // namespace
