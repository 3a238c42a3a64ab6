// Who creates and who frees the shared block, in every load and unload order.
#include <gtest/gtest.h>

#include "frame/shared_state.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Arg;

// Loads and unloads the two libraries and checks, through the named pointer SOCKWELL, when the
// shared block exists and which attach flags it carries. The event handler makes the block as it
// loads, the command library only when a command runs, so the command side has to go through
// CallCommand before its flag is checked. Block looks the pointer up afresh each time, since the
// block goes away once both libraries have left.
class Lifecycle : public testsupport::LibraryTest {
 protected:
  // Only the flags at the front of the block are read: their layout is the
  // same in both builds.
  const frame::SharedState* Block() const {
    return static_cast<const frame::SharedState*>(host_.NamedPointer("SOCKWELL"));
  }
  void CallCommand() {
    // The order loop calls this repeatedly on one host, so the variable is defined only the first
    // time.
    if (!host_.HasVariable("version")) host_.DefineText("version");
    ASSERT_EQ(Call("TCP.Version", {Arg::Ref("version")}), 0);
  }
};

TEST_P(Lifecycle, TheLibraryThatLeavesLastFreesTheBlock) {
  struct Order {
    bool handlerFirst;
    bool commandsLeaveFirst;
  } orders[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  // The four orders share one host, so each must end with the block gone: a leftover one would
  // break the null check of the next commands-first order.
  for (const Order& order : orders) {
    SCOPED_TRACE(testing::Message() << "handler first " << order.handlerFirst << ", commands leave first "
                                    << order.commandsLeaveFirst);
    if (order.handlerFirst) {
      LoadHandler();
      ASSERT_NE(Block(), nullptr) << "the event handler creates the block at attach";
      EXPECT_EQ(Block()->handlerAttached, 1);
      EXPECT_EQ(Block()->commandsAttached, 0);
      LoadCommands();
      CallCommand();
    } else {
      LoadCommands();
      EXPECT_EQ(Block(), nullptr) << "the command library makes the block on its first command";
      CallCommand();
      ASSERT_NE(Block(), nullptr);
      EXPECT_EQ(Block()->handlerAttached, 0);
      LoadHandler();
    }
    EXPECT_EQ(Block()->commandsAttached, 1);
    EXPECT_EQ(Block()->handlerAttached, 1);

    if (order.commandsLeaveFirst) {
      host_.UnloadCommands();
      // This has to be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(Block(), nullptr);
      EXPECT_EQ(Block()->commandsAttached, 0);
      host_.UnloadHandler();
    } else {
      host_.UnloadHandler();
      ASSERT_NE(Block(), nullptr);
      EXPECT_EQ(Block()->handlerAttached, 0);
      host_.UnloadCommands();
    }
    EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL"));
  }
}

TEST_P(Lifecycle, HandlerAloneCreatesAndFreesTheBlock) {
  LoadHandler();
  EXPECT_EQ(host_.attachResult(), 0.0);
  ASSERT_NE(Block(), nullptr);
  EXPECT_STREQ(Block()->version, "3.0.10");
  host_.UnloadHandler();
  EXPECT_FALSE(host_.HasNamedPointer("SOCKWELL"));
}

INSTANTIATE_BOTH_BUILDS(Lifecycle);

}  // namespace
