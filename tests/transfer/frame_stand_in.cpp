// Stands in for the parts of the frame that the data-transfer code calls,
// so its reporting and transports run without a host: the shared block's
// pointer, the message box and the trace log are recorded for the tests.
#include "tests/transfer/frame_stand_in.h"

#include <cstring>

namespace frame {

std::atomic<SharedState*> sharedState{nullptr};
std::atomic<intptr_t> hostWindow{0};

void ShowErrorBox(const char* text) { standin::boxes.emplace_back(text); }

// Nothing here runs a dispatch pass to ask for.
void PostDataWaiting(SharedState*) {}

void WriteTraceLine(SharedState*, const char* text, int32_t number, bool) {
  standin::traceLines.push_back(std::string(text) + std::to_string(number));
}

size_t CopyText(char* destination, size_t size, const char* source) {
  if (size == 0) return 0;
  size_t length = source ? std::strlen(source) : 0;
  if (length > size - 1) length = size - 1;
  std::memcpy(destination, source, length);
  destination[length] = 0;
  return length;
}

}  // namespace frame

namespace standin {
std::vector<std::string> boxes;
std::vector<std::string> traceLines;
}  // namespace standin
