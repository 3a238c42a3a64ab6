// The platform layer: the services the libraries and the host need from the
// operating system, in the terms the libraries think in (WinSock-numbered
// errors, socket handles, movable blocks, posted messages). Nothing above
// this layer includes a system header of the platform.
#pragma once

#include "platform/blocks.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/sockets.h"
#include "platform/threads.h"

// Still to come, beside these and under posix/: platform/netinfo.h with the
// ICMP echo service (in place of IcmpCreateFile/IcmpSendEcho/
// IcmpCloseHandle) and the adapter table (in place of GetAdaptersInfo).
