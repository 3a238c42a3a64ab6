// The frame's own commands.
#pragma once

namespace frame {

void AboutCommand();    // 1  AboutSockwell
void IdleCommand();     // 9  TCP.Idle
void VersionCommand();  // 58 TCP.Version

}  // namespace frame
