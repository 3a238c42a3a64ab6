// The platform layer: the services the libraries and the host need from the
// operating system, in the terms the libraries think in (WinSock-numbered
// errors, socket handles, movable blocks, posted messages). Nothing above
// this layer includes a system header of the platform.
#pragma once

#include "platform/blocks.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/netinfo.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/sockets.h"
#include "platform/threads.h"
