#include <netinet/in.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace plat {

namespace {

struct ErrnoMapping {
  int error;
  int32_t code;
};

// System errors and the WinSock numbers a program of the original platform
// sees for the same condition. Aliases (EAGAIN/EWOULDBLOCK, ENOTSUP/
// EOPNOTSUPP) may appear twice; the first row wins.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EINTR, kInterrupted},
    {EBADF, kNotSocket},
    {ENOTSOCK, kNotSocket},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EFAULT, kBadAddress},
    {EINVAL, kInvalidArgument},
    {EMFILE, kTooManySockets},
    {ENFILE, kTooManySockets},
    {EAGAIN, kWouldBlock},
    {EWOULDBLOCK, kWouldBlock},
    {EINPROGRESS, kWouldBlock},  // a non-blocking connect under way
    {EALREADY, kAlready},
    {EDESTADDRREQ, kDestinationRequired},
    {EMSGSIZE, kMessageSize},
    {EPROTOTYPE, kProtocolType},
    {ENOPROTOOPT, kNoProtocolOption},
    {EPROTONOSUPPORT, kProtocolNotSupported},
    {ESOCKTNOSUPPORT, kSocketTypeNotSupported},
    {EOPNOTSUPP, kOperationNotSupported},
    {ENOTSUP, kOperationNotSupported},
    {EPFNOSUPPORT, kFamilyNotSupported},
    {EAFNOSUPPORT, kAddressFamilyNotSupported},
    {EADDRINUSE, kAddressInUse},
    {EADDRNOTAVAIL, kAddressNotAvailable},
    {ENETDOWN, kNetworkDown},
    {ENONET, kNetworkDown},
    {EIO, kNetworkDown},
    {ENETUNREACH, kNetworkUnreachable},
    {ENETRESET, kNetworkReset},
    {ECONNABORTED, kConnectionAborted},
    {EPROTO, kConnectionAborted},
    {ECONNRESET, kConnectionReset},
    {EPIPE, kConnectionReset},  // the peer is gone; a local shutdown is told apart by the caller
    {ENOBUFS, kNoBufferSpace},
    {ENOMEM, kNoBufferSpace},
    {EISCONN, kAlreadyConnected},
    {ENOTCONN, kNotConnected},
    {ESHUTDOWN, kShutDown},
    {ETOOMANYREFS, kTooManyReferences},
    {ETIMEDOUT, kTimedOut},
    {ECONNREFUSED, kConnectionRefused},
    {ELOOP, 10062},  // WSAELOOP
    {ENAMETOOLONG, kNameTooLong},
    {EHOSTDOWN, kHostDown},
    {EHOSTUNREACH, kHostUnreachable},
    {ENOTEMPTY, 10066},  // WSAENOTEMPTY
    {EUSERS, 10068},     // WSAEUSERS
    {EDQUOT, 10069},     // WSAEDQUOT
    {ESTALE, 10070},     // WSAESTALE
    {EREMOTE, 10071},    // WSAEREMOTE
};

}  // namespace

namespace posix {

int32_t WinSockErrorOf(int error, SocketType type) {
  // WinSock reports an ICMP port-unreachable on a datagram socket as a reset;
  // the system reports it as a refused connection.
  if (error == ECONNREFUSED && type == SocketType::Datagram) return kConnectionReset;
  for (const ErrnoMapping& mapping : kErrnoMappings)
    if (mapping.error == error) return mapping.code;
  // No closer WinSock number exists; a failure of the network stack is what
  // the callers' tables make of it.
  return kNetworkDown;
}

}  // namespace posix

}  // namespace plat
