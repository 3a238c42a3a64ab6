#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame/shared_state.h"

namespace standin {
// What the code under test showed and traced, in order.
extern std::vector<std::string> boxes;
extern std::vector<std::string> traceLines;

// The shared block, a session and one connection of it, as the code under
// test reaches them.
struct Records {
  std::unique_ptr<frame::SharedState> state = std::make_unique<frame::SharedState>();
  std::unique_ptr<frame::Session> session = std::make_unique<frame::Session>();
  std::unique_ptr<frame::Connection> connection = std::make_unique<frame::Connection>();
};
}  // namespace standin
