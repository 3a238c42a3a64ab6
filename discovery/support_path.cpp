// TCP.NetServiceSupportPath: the folder of the discovery libraries. Runs
// before the shared block exists and needs neither WinSock nor the
// libraries.
#include "discovery/commands.h"
#include "discovery/loader.h"
#include "frame/host_values.h"

namespace discovery {

frame::ReturnCode NetServiceSupportPathCommand() {
  std::optional<std::string> folder = FindSupportFolder();
  if (frame::GetParamCount() >= 1) frame::SetParamText(frame::ParamRef(1), folder ? folder->c_str() : "");
  return folder ? frame::kDone : frame::kNoSupportPath;
}

}  // namespace discovery
