// The event handler and the host window: attach and detach, messages posted
// by the library (from the main thread and from many threads at once)
// reaching the handler on the main thread, the pumps, and loading and
// unloading the two libraries in either order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

using host::Build;
using std::chrono::seconds;
using testing::ElementsAre;

constexpr auto kDeadline = seconds(60);

struct Delivery {
  double id, first, second, window;
  bool onMainThread;
};

// Both test libraries of the parameter's build loaded; every message the
// handler reports is kept in `deliveries`.
class MessageTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(host.LoadHandler(HandlerPath(GetParam()))) << host.error();
    for (const char* name : {"msgId", "msgFirst", "msgSecond", "msgWindow"}) host.DefineNumber(name, -1);
    host.RegisterProcedure("OnMessage", [this] {
      deliveries.push_back({host.Number("msgId"), host.Number("msgFirst"), host.Number("msgSecond"),
                            host.Number("msgWindow"), std::this_thread::get_id() == mainThread});
    });
  }

  uint32_t Post(double first, double second) {
    return static_cast<uint32_t>(
        host.Call("Test.Post", {Arg::Text("Host test message"), Arg::Num(first), Arg::Num(second)}).returnValue);
  }

  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<Delivery> deliveries;
};

TEST_P(MessageTest, AttachGivesStatusAndResult) {
  EXPECT_EQ(host.handlerBuild(), GetParam());
  EXPECT_EQ(host.attachStatus(), 7);
  EXPECT_EQ(host.attachResult(), 42);
  EXPECT_THAT(host.procedureCalls(), ElementsAre("CommandsLoaded", "HandlerAttached"));
}

// Without the history the host keeps nothing of the calls, however many:
// procedure calls, deliveries and message boxes leave no trace; with it,
// each one is kept.
TEST_P(MessageTest, HistoryIsKeptOnlyWhenAsked) {
  constexpr int kRounds = 200;
  auto round = [&] {
    host.Call("Test.CallProc", {Arg::Text("Elsewhere")});
    host.Call("Test.MessageBox", {Arg::Text("text"), Arg::Text("caption")});
    Post(1, 2);
    host.PumpPending();
  };
  host.RecordHistory(false);
  host.ClearProcedureCalls();
  host.ClearMessageBoxes();
  const size_t before = deliveries.size();
  for (int i = 0; i < kRounds; ++i) round();
  EXPECT_TRUE(host.PumpUntil([&] { return deliveries.size() == before + kRounds; }, kDeadline));
  EXPECT_EQ(host.historySize(), 0u);
  EXPECT_THROW(host.procedureCalls(), std::logic_error) << "an unkept history is not there to be read";
  EXPECT_THROW(host.deliveredMessages(), std::logic_error);
  EXPECT_THROW(host.messageBoxes(), std::logic_error);

  host.RecordHistory(true);
  round();
  EXPECT_TRUE(host.PumpUntil([&] { return host.deliveredMessages().size() == 1; }, kDeadline));
  EXPECT_EQ(host.messageBoxes().size(), 1u);
  EXPECT_THAT(host.procedureCalls(), testing::Contains("Elsewhere"));
}

TEST_P(MessageTest, PostedMessageReachesTheHandler) {
  const uint32_t id = Post(5, -6);
  ASSERT_TRUE(host.PumpUntil([&] { return deliveries.size() == 1; }, kDeadline));
  EXPECT_EQ(deliveries[0].id, id);
  EXPECT_EQ(deliveries[0].first, 5);
  EXPECT_EQ(deliveries[0].second, -6);
  EXPECT_EQ(deliveries[0].window, 1);  // the record names the host window
  EXPECT_TRUE(deliveries[0].onMainThread);
  EXPECT_THAT(host.deliveredMessages(), ElementsAre(id));
  EXPECT_EQ(host.lastDeliveryResult(), 0);
}

TEST_P(MessageTest, MessagesFromEightThreadsArriveOnTheMainThreadInOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  const host::CallResult posted =
      host.Call("Test.PostFromThreads", {Arg::Text("Host test burst"), Arg::Num(kThreads), Arg::Num(kPerThread)});
  ASSERT_TRUE(host.PumpUntil([&] { return deliveries.size() == kThreads * kPerThread; }, kDeadline));
  std::map<double, std::vector<double>> sequences;  // by thread index
  for (const Delivery& delivery : deliveries) {
    EXPECT_TRUE(delivery.onMainThread);
    EXPECT_EQ(delivery.id, posted.returnValue);
    sequences[delivery.first].push_back(delivery.second);
  }
  ASSERT_EQ(sequences.size(), static_cast<size_t>(kThreads));
  for (const auto& [thread, sequence] : sequences) {
    SCOPED_TRACE(thread);
    ASSERT_EQ(sequence.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(sequence[i], i);
  }
}

TEST_P(MessageTest, PumpPendingDeliversWhatIsQueuedWhenItStarts) {
  // Each delivery posts another message; the pump must still return.
  host.RegisterProcedure("OnMessage", [this] {
    deliveries.push_back({});
    plat::PostWindowMessage(host.window(), plat::RegisterMessage("Host test echo"), 0, 0);
  });
  Post(1, 0);
  Post(2, 0);
  Post(3, 0);
  EXPECT_EQ(host.PumpPending(), 3);
  EXPECT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(plat::PendingWindowMessages(host.window()), 3u);
}

TEST_P(MessageTest, RunEndsWhenAProcedureStops) {
  host.RegisterProcedure("OnMessage", [this] {
    deliveries.push_back({});
    if (deliveries.size() == 3) host.Stop();
  });
  for (int i = 0; i < 5; ++i) Post(i, 0);
  host.Run();
  EXPECT_EQ(deliveries.size(), 3u);
}

TEST_P(MessageTest, RunEndsWhenAnotherThreadStops) {
  std::thread stopper([this] { host.Stop(); });
  host.Run();
  stopper.join();
  host.Stop();
  host.Run();  // a Stop before Run ends it at once
}

struct OrderCase {
  const char* label;
  bool handlerFirst;
  bool unloadHandlerFirst;
};
void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.label; }

class LoadOrderTest : public testing::TestWithParam<std::tuple<Build, OrderCase>> {};

TEST_P(LoadOrderTest, LibrariesLoadAndUnloadInEitherOrder) {
  const Build build = std::get<0>(GetParam());
  const OrderCase order = std::get<1>(GetParam());
  host::Host host;
  host.RecordHistory(true);
  int messages = 0;
  host.RegisterProcedure("OnMessage", [&] { ++messages; });
  auto loadCommands = [&] { ASSERT_TRUE(host.LoadCommands(CommandsPath(build))) << host.error(); };
  auto loadHandler = [&] { ASSERT_TRUE(host.LoadHandler(HandlerPath(build))) << host.error(); };
  auto commandsWork = [&] { EXPECT_EQ(host.Call("Test.SetReturn", {Arg::Num(3)}).code(), 3); };
  auto handlerWorks = [&] {
    const int before = messages;
    ASSERT_TRUE(plat::PostWindowMessage(host.window(), plat::RegisterMessage("Host test order"), 0, 0));
    EXPECT_TRUE(host.PumpUntil([&] { return messages == before + 1; }, kDeadline));
  };

  if (order.handlerFirst) {
    loadHandler();
    handlerWorks();
    loadCommands();
  } else {
    loadCommands();
    commandsWork();
    loadHandler();
  }
  commandsWork();
  handlerWorks();
  if (order.unloadHandlerFirst) {
    host.UnloadHandler();
    EXPECT_FALSE(host.handlerLoaded());
    commandsWork();
    host.UnloadCommands();
  } else {
    host.UnloadCommands();
    EXPECT_FALSE(host.commandsLoaded());
    EXPECT_TRUE(host.commands().empty());
    handlerWorks();
    host.UnloadHandler();
  }
  EXPECT_FALSE(host.commandsLoaded());
  EXPECT_FALSE(host.handlerLoaded());

  const std::vector<std::string> expected =
      order.handlerFirst
          ? (order.unloadHandlerFirst
                 ? std::vector<std::string>{"HandlerAttached", "CommandsLoaded", "HandlerDetached", "CommandsUnloaded"}
                 : std::vector<std::string>{"HandlerAttached", "CommandsLoaded", "CommandsUnloaded", "HandlerDetached"})
          : (order.unloadHandlerFirst
                 ? std::vector<std::string>{"CommandsLoaded", "HandlerAttached", "HandlerDetached", "CommandsUnloaded"}
                 : std::vector<std::string>{"CommandsLoaded", "HandlerAttached", "CommandsUnloaded",
                                            "HandlerDetached"});
  std::vector<std::string> lifecycle;
  for (const std::string& call : host.procedureCalls()) {
    if (call != "OnMessage") lifecycle.push_back(call);
  }
  EXPECT_EQ(lifecycle, expected);

  // Loaded again after both have gone, the libraries start afresh.
  loadCommands();
  loadHandler();
  commandsWork();
  handlerWorks();
}

const OrderCase kOrders[] = {
    {"CommandsFirstHandlerLeavesFirst", false, true},
    {"CommandsFirstCommandsLeaveFirst", false, false},
    {"HandlerFirstHandlerLeavesFirst", true, true},
    {"HandlerFirstCommandsLeaveFirst", true, false},
};

INSTANTIATE_TEST_SUITE_P(Orders, LoadOrderTest,
                         testing::Combine(testing::Values(Build::EightBit, Build::Unicode), testing::ValuesIn(kOrders)),
                         [](const testing::TestParamInfo<LoadOrderTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param) == Build::Unicode ? "Unicode" : "EightBit") +
                                  std::get<1>(info.param).label;
                         });

TEST(HostMessages, MessagesWithoutAnEventHandlerAreDropped) {
  host::Host host;
  host.RecordHistory(true);
  ASSERT_TRUE(host.LoadCommands(CommandsPath(Build::EightBit))) << host.error();
  host.Call("Test.Post", {Arg::Text("Host test message"), Arg::Num(1), Arg::Num(2)});
  EXPECT_EQ(host.PumpPending(), 0);
  EXPECT_EQ(plat::PendingWindowMessages(host.window()), 0u);
  EXPECT_TRUE(host.deliveredMessages().empty());
}

TEST(HostMessages, EachLibraryGetsTheCallbackOfItsBuild) {
  host::Host host;
  ASSERT_TRUE(host.LoadCommands(CommandsPath(Build::Unicode))) << host.error();
  ASSERT_TRUE(host.LoadHandler(HandlerPath(Build::EightBit))) << host.error();
  host.DefineNumber("msgFirst");
  host.DefineText("target");
  host.Call("Test.Echo", {Arg::Text(U"\u20ac"), Arg::Ref("target")});
  EXPECT_EQ(host.Text32("target"), U"\u20ac");
  host.Call("Test.Post", {Arg::Text("Host test message"), Arg::Num(77), Arg::Num(0)});
  EXPECT_TRUE(host.PumpUntil([&] { return host.Number("msgFirst") == 77; }, kDeadline));
}

TEST(HostMessages, PumpingBelongsToTheMainThread) {
  host::Host host;
  std::thread other([&] {
    EXPECT_THROW(host.PumpPending(), std::logic_error);
    EXPECT_THROW(host.PumpUntil([] { return true; }, seconds(1)), std::logic_error);
  });
  other.join();
}

INSTANTIATE_TEST_SUITE_P(Builds, MessageTest, testing::Values(Build::EightBit, Build::Unicode), BuildName);

}  // namespace
}  // namespace hosttest
