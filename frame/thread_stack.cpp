#include "frame/thread_stack.h"

#include <string>

#include "platform/settings.h"
#include "platform/threads.h"

namespace frame {

size_t ReadThreadStackSetting() {
  std::string value;
  const bool found = plat::ReadSetting("SOFTWARE\\Sockwell", kThreadStackValue, &value);
  return plat::ThreadStackOfText(found ? value.c_str() : nullptr);
}

}  // namespace frame
