// The frame's own commands.
#pragma once

#include "frame/return_codes.h"

namespace frame {

ReturnCode AboutCommand();    // 1  AboutSockwell
ReturnCode IdleCommand();     // 9  TCP.Idle
ReturnCode VersionCommand();  // 58 TCP.Version

}  // namespace frame
