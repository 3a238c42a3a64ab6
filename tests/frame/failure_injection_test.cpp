// Every built command run with each of its allocations failing in turn, and
// WinSock refusing to start: the code each path gives, the box it shows with
// logging on, the field left as it was, no block left behind, no crash.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/fault_injection.h"
#include "tests/support/library_fixture.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;

struct Case {
  const char* label;
  const char* command;
  // Defines the variables the call uses (again before every run) and gives
  // its arguments.
  std::function<std::vector<Arg>(host::Host&)> setUp;
  // The variable the command writes; it keeps its old value on a failure.
  const char* field;
  // The codes a failed allocation may give: 2 where the command itself
  // could not get memory, 3 where the host could not hand over the value
  // (the command then has no value to work on).
  std::set<int> failureCodes;
  // The field is emptied, not kept, when the value cannot be read (3).
  bool clearedWhenUnreadable;
  // The box the command shows with logging on when its own block for the
  // value cannot be had (its first allocation), if it names one.
  const char* box;
};

const std::string kText = "Text to work on: \xE9t\xE9, %41 & 1+1";

// A session in the number variable `name`, made once and kept (`flags` are
// parameters 4 and on of TCP.NewSession).
void EnsureSession(host::Host& h, const char* name, std::vector<double> flags = {}) {
  if (h.HasVariable(name)) return;
  h.DefineNumber(name, 0);
  std::vector<Arg> args = {Arg::Ref(name), Arg::Text(""), Arg::Text("")};
  for (double flag : flags) args.push_back(Arg::Num(flag));
  h.Call("TCP.NewSession", args);
}

std::vector<Case> Cases() {
  // Certificates for the TLS rows, made in the test's directory.
  auto pki = std::make_shared<testsupport::TestPki>(std::filesystem::current_path() / "pki");
  auto textField = [](const char* name, std::string value) {
    return [name, value](host::Host& h) {
      if (h.HasVariable(name)) h.RemoveVariable(name);
      h.DefineText(name, value);
      return std::vector<Arg>{Arg::Ref(name)};
    };
  };
  return {
      {"Base64Encode", "TCP.Base64Encode", textField("data", kText), "data", {2, 3}, false, nullptr},
      {"Base64Decode", "TCP.Base64Decode", textField("data", "VGV4dCB0byB3b3JrIG9u"), "data", {2, 3}, false, nullptr},
      {"HexEncode", "TCP.HexEncode", textField("data", kText), "data", {2, 3}, false, nullptr},
      {"HexDecode", "TCP.HexDecode", textField("data", "a%41b+c"), "data", {2, 3}, false, nullptr},
      {"WrapBinary",
       "TCP.WrapBinary",
       [](host::Host& h) {
         if (h.HasVariable("bin")) h.RemoveVariable("bin");
         h.DefineBinary("bin", {1, 2, 3});
         return std::vector<Arg>{Arg::Text("<<"), Arg::Ref("bin"), Arg::Text(">>")};
       },
       "bin",
       {2},
       false,
       nullptr},
      {"ExpandKeys",
       "TCP.ExpandKeys",
       [](host::Host& h) {
         if (h.HasVariable("data")) h.RemoveVariable("data");
         h.DefineText("data", "{k}-{k}-{k}");
         return std::vector<Arg>{Arg::Ref("data"), Arg::Text("{k}"), Arg::Text("[a longer value]")};
       },
       "data",
       {2, 3},
       false,
       nullptr},
      {"MD5Digest",
       "TCP.MD5Digest",
       [](host::Host& h) {
         if (h.HasVariable("digest")) h.RemoveVariable("digest");
         h.DefineText("digest", "old");
         return std::vector<Arg>{Arg::Text(kText), Arg::Ref("digest")};
       },
       "digest",
       {2, 3},
       true,
       nullptr},
      {"MakeCRAMresponse",
       "TCP.MakeCRAMresponse",
       [](host::Host& h) {
         if (h.HasVariable("response")) h.RemoveVariable("response");
         h.DefineText("response", "old");
         return std::vector<Arg>{Arg::Text("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
                                 Arg::Text("tim"), Arg::Text("tanstaaftanstaaf"), Arg::Ref("response")};
       },
       "response",
       {2},
       false,
       nullptr},
      {"ReadFromLog",
       "TCP.ReadFromLog",
       [](host::Host& h) {
         if (h.HasVariable("read")) h.RemoveVariable("read");
         h.DefineText("read", "old");
         return std::vector<Arg>{Arg::Text("app.log"), Arg::Ref("read")};
       },
       "read",
       {2},
       false,
       "Couldn't allocate memory needed to read log file in TCP.ReadFromLog."},
      {"WriteToLog",
       "TCP.WriteToLog",
       [](host::Host&) {
         return std::vector<Arg>{Arg::Text("written.log"), Arg::Text(kText), Arg::Num(1)};
       },
       nullptr,
       {2},
       false,
       "Couldn't allocate memory needed to write log file in TCP.WriteToLog."},
      {"Version", "TCP.Version", textField("version", "old"), "version", {}, false, nullptr},
      {"IPNumToString",
       "TCP.IPNumToString",
       [](host::Host& h) {
         if (h.HasVariable("dotted")) h.RemoveVariable("dotted");
         h.DefineText("dotted", "old");
         return std::vector<Arg>{Arg::Num(16908480), Arg::Ref("dotted")};
       },
       "dotted",
       {},
       false,
       nullptr},
      {"IPStringToNum",
       "TCP.IPStringToNum",
       [](host::Host& h) {
         if (h.HasVariable("ipText")) h.RemoveVariable("ipText");
         h.DefineText("ipText", "old");
         return std::vector<Arg>{Arg::Text("192.0.2.1"), Arg::Ref("ipText")};
       },
       "ipText",
       {},
       false,
       nullptr},
      {"LocalIPAddress",
       "TCP.LocalIPAddress",
       [](host::Host& h) {
         for (const char* name : {"local", "localNum", "kind", "address", "adapter"}) {
           if (h.HasVariable(name)) h.RemoveVariable(name);
           h.DefineText(name, "old");
         }
         if (h.HasVariable("adapters")) h.RemoveVariable("adapters");
         h.DefineList("adapters", {"kind", "address", "adapter"});
         return std::vector<Arg>{Arg::Ref("local"), Arg::Ref("localNum"), Arg::Ref("local"), Arg::Ref("local"),
                                 Arg::Ref("local"), Arg::Ref("local"),    Arg::Ref("local"), Arg::Ref("adapters")};
       },
       "local",
       {2},
       false,
       nullptr},
      {"Idle", "TCP.Idle", [](host::Host&) { return std::vector<Arg>{}; }, nullptr, {}, false, nullptr},
      // Each run disposes of the session of the run before, so the slot and
      // the id are the same every time.
      {"NewSession",
       "TCP.NewSession",
       [](host::Host& h) {
         if (h.HasVariable("sess") && h.Number("sess") != 0) h.Call("TCP.DisposeSession", {Arg::Ref("sess")});
         if (!h.HasVariable("sess")) h.DefineNumber("sess", 0);
         return std::vector<Arg>{Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(1)};
       },
       "sess",
       {2, 3},
       false,
       nullptr},
      {"SetTimeout",
       "TCP.SetTimeout",
       [](host::Host& h) {
         EnsureSession(h, "tsess");
         return std::vector<Arg>{Arg::Ref("tsess"), Arg::Text("READ"), Arg::Num(30)};
       },
       nullptr,
       {3},
       false,
       nullptr},
      {"Close",
       "TCP.Close",
       [](host::Host& h) {
         EnsureSession(h, "csess");
         return std::vector<Arg>{Arg::Ref("csess")};
       },
       nullptr,
       {},
       false,
       nullptr},
      {"AddSSLCertFile",
       "TCP.AddSSLCertFile",
       [pki](host::Host& h) {
         EnsureSession(h, "ssess", {1, 1});
         return std::vector<Arg>{Arg::Ref("ssess"), Arg::Text(pki->Path("server.pem"))};
       },
       nullptr,
       {3},
       false,
       nullptr},
      {"AddSSLCertField",
       "TCP.AddSSLCertField",
       [pki](host::Host& h) {
         EnsureSession(h, "ssess", {1, 1});
         if (!h.HasVariable("certText")) h.DefineText("certText", pki->Read("server.pem"));
         return std::vector<Arg>{Arg::Ref("ssess"), Arg::Ref("certText")};
       },
       nullptr,
       {2},
       false,
       "Couldn't allocate memory needed for SSL certificate data TCP.AddSSLCertField."},
      {"AddSSLKeyFile",
       "TCP.AddSSLKeyFile",
       [pki](host::Host& h) {
         EnsureSession(h, "ssess", {1, 1});
         return std::vector<Arg>{Arg::Ref("ssess"), Arg::Text(pki->Path("server.key"))};
       },
       nullptr,
       {3},
       false,
       nullptr},
      {"AddSSLKeyField",
       "TCP.AddSSLKeyField",
       [pki](host::Host& h) {
         EnsureSession(h, "ssess", {1, 1});
         if (!h.HasVariable("keyText")) h.DefineText("keyText", pki->Read("server.key"));
         return std::vector<Arg>{Arg::Ref("ssess"), Arg::Ref("keyText")};
       },
       nullptr,
       {2},
       false,
       "Couldn't allocate memory needed for SSL key data TCP.AddSSLKeyField."},
      // Each run empties the schedule first, so every run stores one entry.
      {"ScheduleProcedure",
       "TCP.ScheduleProcedure",
       [](host::Host& h) {
         h.Call("TCP.ScheduleProcedure", {Arg::Text(""), Arg::Text("0:00")});
         return std::vector<Arg>{Arg::Text("Nightly"), Arg::Text("23:30")};
       },
       nullptr,
       {},
       false,
       nullptr},
      {"SetParsedArgsList",
       "TCP.SetParsedArgsList",
       [](host::Host& h) {
         EnsureSession(h, "dsess");
         if (!h.HasVariable("args")) {
           h.DefineText("argName");
           h.DefineText("argValue");
           h.DefineList("args", {"argName", "argValue"});
         }
         return std::vector<Arg>{Arg::Ref("dsess"), Arg::Text("args"), Arg::Num(1)};
       },
       nullptr,
       {2},
       false,
       nullptr},
      {"SetListFormat",
       "TCP.SetListFormat",
       [](host::Host& h) {
         EnsureSession(h, "dsess");
         if (!h.HasVariable("format")) {
           h.DefineText("fld");
           h.DefineText("delim");
           h.DefineList("format", {"fld", "delim"});
           h.AddRow("format", {host::Value::Latin1("fld"), host::Value::Latin1(",")});
         }
         return std::vector<Arg>{Arg::Ref("dsess"), Arg::Text("format"), Arg::Ref("format"), Arg::Text("fld"),
                                 Arg::Text("delim")};
       },
       nullptr,
       {},
       false,
       nullptr},
      // A datagram to the discard port of the loopback address.
      {"SendUDPData",
       "TCP.SendUDPData",
       [](host::Host&) {
         return std::vector<Arg>{Arg::Num(16777343), Arg::Num(9), Arg::Text(kText)};
       },
       nullptr,
       {2, 3},
       false,
       nullptr},
  };
}

class FailureInjection : public testsupport::LibraryTest {
 protected:
  void TearDown() override { plat::faults::ResetFaults(); }

  // The field's value as text a failure message can show.
  std::string FieldValue(const char* field) {
    if (!field) return {};
    if (host_.Kind(field) == host::VariableKind::Binary) {
      std::string hex;
      for (uint8_t byte : host_.Binary(field)) hex += std::to_string(byte) + " ";
      return hex;
    }
    return host::Utf8FromUtf32(host_.Text32(field));
  }
};

TEST_P(FailureInjection, EveryAllocationOfEveryCommandFailsCleanly) {
  // The session commands need the event handler.
  LoadHandler();
  LoadCommands();
  {
    std::ofstream log(directory_.path() / "app.log");
    log << "a line of the application's log\n";
  }
  host_.DefineText("ws");
  // Logging on, so the boxes that go with logging are shown.
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(1), Arg::Ref("ws")}), 0);

  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    // The run that succeeds: its result, and how many allocations it makes.
    std::vector<Arg> args = c.setUp(host_);
    const std::string before = FieldValue(c.field);
    const int64_t blocks = plat::LiveBlockCount();
    const int64_t first = plat::faults::AllocationCount();
    ASSERT_EQ(Call(c.command, args), 0);
    const int64_t steps = plat::faults::AllocationCount() - first;
    const std::string success = FieldValue(c.field);
    ASSERT_EQ(plat::LiveBlockCount(), blocks);

    for (int64_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE("allocation " + std::to_string(step) + " of " + std::to_string(steps));
      args = c.setUp(host_);
      host_.ClearMessageBoxes();
      plat::faults::FailNthAllocation(step);
      const int code = Call(c.command, args);
      plat::faults::FailNthAllocation(0);
      EXPECT_EQ(plat::LiveBlockCount(), blocks) << "a block was left behind";
      if (code == 0) {
        // A step the command may do without (a trim) changes nothing it
        // reports: a 0 comes with the whole result.
        EXPECT_EQ(FieldValue(c.field), success);
        continue;
      }
      EXPECT_TRUE(c.failureCodes.count(code)) << "code " << code;
      EXPECT_EQ(FieldValue(c.field), code == 3 && c.clearedWhenUnreadable ? std::string() : before)
          << "the field lost its value";
      if (c.box && step == 1) {
        ASSERT_EQ(host_.messageBoxes().size(), 1u);
        EXPECT_EQ(host_.messageBoxes()[0].Utf8Caption(), "ERROR");
        EXPECT_EQ(host_.messageBoxes()[0].Utf8Text(), c.box);
      }
    }
  }
  // The sessions of the rows go, with their sockets and TLS contexts.
  for (const char* session : {"sess", "tsess", "csess", "ssess", "dsess"})
    if (host_.HasVariable(session)) {
      EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref(session)}), 0);
    }
}

// The first command makes the shared block and its session table; when
// either cannot be had the command returns 7 and the next one works.
TEST_P(FailureInjection, SharedBlockThatCannotBeMadeGives7) {
  LoadCommands();
  for (int64_t step : {1, 2}) {
    plat::faults::FailNthAllocation(step);
    EXPECT_EQ(Call("TCP.Idle"), 7) << "allocation " << step;
    plat::faults::FailNthAllocation(0);
    EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL"));
  }
  EXPECT_EQ(Call("TCP.Idle"), 0);
  EXPECT_TRUE(host_.HasNamedPointer("SOCKWELL"));
}

TEST_P(FailureInjection, WinSockThatDoesNotStartAtACommand) {
  LoadCommands();
  plat::faults::FailSocketStart(true);
  EXPECT_EQ(Call("TCP.Idle"), 4);
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0].Utf8Text(), "The WinSock DLL didn't load!");
  plat::faults::FailSocketStart(false);
  EXPECT_EQ(Call("TCP.Idle"), 0) << "the next command starts WinSock";
}

TEST_P(FailureInjection, WinSockThatDoesNotStartAtAttach) {
  plat::faults::FailSocketStart(true);
  LoadHandler();
  EXPECT_EQ(host_.attachResult(), 2.0);
  ASSERT_EQ(host_.messageBoxes().size(), 1u);
  EXPECT_EQ(host_.messageBoxes()[0].Utf8Text(), "The WinSock DLL didn't load!");
  plat::faults::FailSocketStart(false);
  host_.UnloadHandler();
  EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL")) << "the detach gave the block back";
}

INSTANTIATE_BOTH_BUILDS(FailureInjection);

}  // namespace
