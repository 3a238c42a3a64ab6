// NetTest for server sessions: a session's records and counters by its
// field, through the block view of the build under test, and the check
// that a test's servers left no listener or data thread behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sockets.h"
#include "tests/support/block_view.h"
#include "tests/support/loopback_client.h"
#include "tests/support/net_fixture.h"

namespace nettest {

class ServerTest : public NetTest {
 protected:
  int Slot(const std::string& session) { return blockview::SlotOf(host_.Number(session)); }
  blockview::Counters CountersOf(const std::string& session) {
    return blockview::Of(unicode()).CountersOf(Block(), Slot(session));
  }
  blockview::Record RecordAt(const std::string& session, int index) {
    return blockview::Of(unicode()).RecordAt(Block(), Slot(session), index);
  }
  void CloseRecord(const std::string& session, int index) {
    blockview::Of(unicode()).CloseRecord(Block(), Slot(session), index);
  }

  // The handler rows of `session`, each (pattern, procedure), in the list
  // "handlers", with the fields the server fills: the texts "pattern",
  // "procedure", "data" and the number "conn". Gives the code of
  // TCP.SetServerHandlers.
  int SetHandlers(const std::string& session, const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const char* field : {"pattern", "procedure", "data"}) host_.DefineText(field);
    host_.DefineNumber("conn");
    host_.DefineList("handlers", {"pattern", "procedure"});
    for (const auto& [pattern, procedure] : rows)
      host_.AddRow("handlers", {host::Value::Latin1(pattern), host::Value::Latin1(procedure)});
    return Call("TCP.SetServerHandlers", {Arg::Ref(session), Arg::Ref("handlers"), Arg::Text("pattern"),
                                          Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")});
  }

  // The slots of the sessions still open, to be taken before
  // NetTest::TearDown disposes of them.
  std::vector<int> OpenSlots() {
    std::vector<int> slots;
    for (const std::string& field : sessions_)
      if (host_.HasVariable(field) && host_.Number(field) != 0) slots.push_back(Slot(field));
    return slots;
  }
  // Once the sessions are disposed of: no listener or data thread of the
  // library is left (a listener clears its running mark, which the dispose
  // waits for, only after it has lowered its counts).
  void ExpectServerThreadsEnded(const std::vector<int>& slots) {
    for (int slot : slots) {
      const blockview::Counters c = blockview::Of(unicode()).CountersOf(Block(), slot);
      EXPECT_EQ(c.threadCount, 0) << slot;
      EXPECT_EQ(c.listenerRunning, 0) << slot;
      EXPECT_EQ(c.networkThreadCount, 0);
    }
  }
};

// For the tests that unload the command library while its server session
// "s" serves: no NetTest, the unload itself is what they check.
class ServerAtUnloadTest : public testsupport::LibraryTest {
 protected:
  // Loads both libraries, takes the baseline of the process's threads (with
  // the event handler's timer) and of the live sockets once the shared block
  // is made, then opens "s" with `records` records on a free port, its
  // handlers the block view's stand-ins. Its failures are fatal: call it in
  // ASSERT_NO_FATAL_FAILURE.
  void OpenServerToUnload(int records) {
    LoadBoth();
    host_.DefineNumber("s", 0);
    ASSERT_EQ(Call("TCP.Idle"), 0);
    baselineThreads_ = ProcessThreads();
    baselineSockets_ = plat::LiveSocketCount();
    ASSERT_EQ(Call("TCP.NewSession", {Arg::Ref("s"), Arg::Text(""), Arg::Text(""), Arg::Num(1)}), 0);
    block_ = host_.NamedPointer("SOCKWELL");
    slot_ = blockview::SlotOf(host_.Number("s"));
    blockview::Of(unicode()).StandInHandlers(block_, slot_, {});
    port_ = FreePort();
    ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(records), Arg::Num(port_)}), 0);
  }

  int baselineThreads_ = 0;
  int64_t baselineSockets_ = 0;
  void* block_ = nullptr;  // the shared block, for the block view
  int slot_ = 0;           // the slot of "s"
  uint16_t port_ = 0;
};

}  // namespace nettest
