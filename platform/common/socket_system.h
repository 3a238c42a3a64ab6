// The system's numbers for the socket calls that every system spells the
// same way (option levels and names, getaddrinfo and its kin), for the
// portable part: the system part's own header says which headers give them.
#pragma once

#ifdef _WIN32
#include "platform/win32/socket_system.h"
#else
#include "platform/posix/socket_system.h"
#endif
