#include "frame/winsock_start.h"

#include "frame/host_text.h"
#include "platform/netinfo.h"
#include "platform/sockets.h"

namespace frame {

ReturnCode StartWinSock(SharedState* state) {
  uint16_t granted = 0;
  if (plat::StartSockets(0x0101, &granted) != 0) {
    ShowErrorBox("The WinSock DLL didn't load!");
    return kWinSockUnavailable;
  }
  if (granted != 0x0101) {
    ShowErrorBox("Sockwell only works with WinSock version 1.1 or greater.");
    plat::StopSockets();
    return kWinSockUnavailable;
  }
  char name[256] = {};
  if (plat::GetLocalHostName(name, sizeof name) != 0) {
    ShowErrorBox("Couldn't get the host machine name.");
  } else {
    // The host name's first address, unless the system maps the name to a
    // loopback address (as Debian does): then the first up interface's.
    plat::LocalIdentity identity = plat::FindLocalIdentity();
    for (uint32_t& address : state->localAddress) address = identity.address;
    CopyText(state->localHostName, sizeof state->localHostName, identity.hostName.c_str());
  }
  state->winsockMajor = granted & 0xFF;
  state->winsockMinor = granted >> 8;
  return kDone;
}

void StopWinSock(SharedState* state) {
  plat::StopSockets();
  // The next attach or command starts WinSock again.
  state->winsockMajor = 0;
  state->winsockMinor = 0;
}

ReturnCode EnsureWinSock(SharedState* state) { return state->winsockMajor == 0 ? StartWinSock(state) : kDone; }

}  // namespace frame
