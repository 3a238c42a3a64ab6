// The payload commands with each of their block allocations failing in
// turn: the code each gives, the payload field left as it was, no block
// left behind (and, in the sanitizer lane, no object of the runtime).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/fault_injection.h"
#include "tests/discovery/payload_fixture.h"

namespace {

using host::Arg;
using payloadtest::Column;
using payloadtest::PayloadTest;
using payloadtest::Rows;

// Long enough to need a heap buffer beyond the work buffer.
const std::string kLong(40000, 'l');

class PayloadFailures : public PayloadTest {
 protected:
  void TearDown() override { plat::faults::ResetFaults(); }

  // Lists with a binary column, a long text and a header with a long value.
  void DefineLists() {
    DefineList("rows", {{"bin", true}, {"text"}});
    host_.AddRow("rows", {host::Value::Binary({0, 1, 2, 255}), host::Value::Utf8(kLong)});
    host_.AddRow("rows", {host::Value::Binary({}), host::Value::Utf8("short")});
    DefineTextList("head", {"hk", "hv"});
    AddRows("head", {{"Content-Type", "text/xml"}, {"Long", kLong}, {"", "generated"}});
  }
};

struct Case {
  const char* label;
  // Defines the variables again and gives the call's arguments.
  std::function<std::vector<Arg>()> setUp;
  const char* command;
  std::set<int> failureCodes;
  // The field that keeps its value on a failure, if any.
  const char* field;
};

TEST_P(PayloadFailures, EveryAllocationFailsCleanly) {
  host_.DefineText("payload", "old");
  DefineLists();
  ASSERT_EQ(
      Call("TCP.ListToPayloadString", {Arg::Ref("rows"), Arg::Text("rows"), Arg::Ref("payload"), Arg::Ref("head")}), 0);
  const std::string payload = PayloadBytes("payload");
  const std::vector<Case> cases = {
      {"ListToPayloadString",
       [this] {
         DefineLists();
         host_.SetText("payload", "old");
         return std::vector<Arg>{Arg::Ref("rows"), Arg::Text("rows"), Arg::Ref("payload"), Arg::Ref("head")};
       },
       "TCP.ListToPayloadString",
       {2},
       "payload"},
      // 3 when the host cannot hand over the payload's text.
      {"PayloadStringToList",
       [this, payload] {
         DefineLists();
         return std::vector<Arg>{Arg::Text(payload), Arg::Ref("rows"), Arg::Text("rows"), Arg::Ref("head")};
       },
       "TCP.PayloadStringToList",
       {2, 3},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Arg> args = c.setUp();
    const int64_t blocks = plat::LiveBlockCount();
    const int64_t first = plat::faults::AllocationCount();
    ASSERT_EQ(Call(c.command, args), 0);
    const int64_t steps = plat::faults::AllocationCount() - first;
    ASSERT_EQ(plat::LiveBlockCount(), blocks);
    const Rows rows = Content("rows"), header = Content("head");
    const std::string field = c.field ? PayloadBytes(c.field) : "";
    ASSERT_GT(steps, 3);

    for (int64_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE("allocation " + std::to_string(step) + " of " + std::to_string(steps));
      args = c.setUp();
      const int64_t before = plat::LiveBlockCount();
      plat::faults::FailNthAllocation(step);
      const int code = Call(c.command, args);
      plat::faults::FailNthAllocation(0);
      EXPECT_EQ(plat::LiveBlockCount(), before) << "a block was left behind";
      if (code == 0) {
        // A 0 comes with the whole result.
        if (c.field) {
          EXPECT_EQ(PayloadBytes(c.field), field);
        }
        EXPECT_EQ(Content("rows"), rows);
        EXPECT_EQ(Content("head"), header);
        continue;
      }
      EXPECT_TRUE(c.failureCodes.count(code)) << "code " << code;
      if (c.field) {
        EXPECT_EQ(PayloadBytes(c.field), "old") << "the field lost its value";
      }
    }
  }
}

INSTANTIATE_BOTH_BUILDS(PayloadFailures);

}  // namespace
