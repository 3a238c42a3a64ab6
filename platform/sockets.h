// Sockets with WinSock 1.1 behaviour, IPv4 only.
//
// Handles are int32 values from kFirstSocketHandle to kLastSocketHandle (so
// never 0 or -1), and no two live sockets share one: once a handle is closed
// every later call on it fails with kNotSocket until the supply has gone
// round the whole range (about two thousand million sockets later) and
// given it to a new socket. Closing a socket wakes every thread blocked on
// it. Errors are reported per thread by LastSocketError() with WinSock's
// numbers. Sends never raise SIGPIPE.
//
// Where the system and WinSock differ, the calls behave as WinSock's:
// - a blocking receive whose time-out runs out fails with kTimedOut (a
//   non-blocking one that finds nothing with kWouldBlock);
// - a blocking stream send returns only when every byte is with the system,
//   or fails;
// - a blocking connect gives up after about 21 seconds with kTimedOut;
// - an accept skips by itself a client that went away before it was accepted;
// - a stream socket may always bind a port whose old connections linger, so a
//   server restarts at once (two listeners still cannot share a port);
// - a connected datagram socket that got a port-unreachable answer reports
//   kConnectionReset on its next call; a datagram longer than the receive
//   buffer fills the buffer and fails the call with kMessageSize;
// - a call on a closed handle, and a blocked call whose socket another thread
//   closes, fails with kNotSocket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace plat {

using SocketHandle = int32_t;
inline constexpr SocketHandle kInvalidSocket = -1;
// Every handle lies in this range.
inline constexpr SocketHandle kFirstSocketHandle = 0x4000;
inline constexpr SocketHandle kLastSocketHandle = INT32_MAX;
inline constexpr int32_t kSocketError = -1;

// WinSock error numbers.
enum SocketErrorCode : int32_t {
  kInterrupted = 10004,           // WSAEINTR: blocking call cancelled
  kBadHandle = 10009,             // WSAEBADF
  kAccessDenied = 10013,          // WSAEACCES
  kBadAddress = 10014,            // WSAEFAULT
  kInvalidArgument = 10022,       // WSAEINVAL
  kTooManySockets = 10024,        // WSAEMFILE
  kWouldBlock = 10035,            // WSAEWOULDBLOCK
  kInProgress = 10036,            // WSAEINPROGRESS
  kAlready = 10037,               // WSAEALREADY
  kNotSocket = 10038,             // WSAENOTSOCK
  kDestinationRequired = 10039,   // WSAEDESTADDRREQ
  kMessageSize = 10040,           // WSAEMSGSIZE
  kProtocolType = 10041,          // WSAEPROTOTYPE
  kNoProtocolOption = 10042,      // WSAENOPROTOOPT
  kProtocolNotSupported = 10043,  // WSAEPROTONOSUPPORT
  kSocketTypeNotSupported = 10044,
  kOperationNotSupported = 10045,  // WSAEOPNOTSUPP
  kFamilyNotSupported = 10046,
  kAddressFamilyNotSupported = 10047,  // WSAEAFNOSUPPORT
  kAddressInUse = 10048,               // WSAEADDRINUSE
  kAddressNotAvailable = 10049,        // WSAEADDRNOTAVAIL
  kNetworkDown = 10050,                // WSAENETDOWN
  kNetworkUnreachable = 10051,         // WSAENETUNREACH
  kNetworkReset = 10052,               // WSAENETRESET
  kConnectionAborted = 10053,          // WSAECONNABORTED
  kConnectionReset = 10054,            // WSAECONNRESET
  kNoBufferSpace = 10055,              // WSAENOBUFS
  kAlreadyConnected = 10056,           // WSAEISCONN
  kNotConnected = 10057,               // WSAENOTCONN
  kShutDown = 10058,                   // WSAESHUTDOWN
  kTooManyReferences = 10059,
  kTimedOut = 10060,           // WSAETIMEDOUT
  kConnectionRefused = 10061,  // WSAECONNREFUSED
  kNameTooLong = 10063,
  kHostDown = 10064,
  kHostUnreachable = 10065,      // WSAEHOSTUNREACH
  kSystemNotReady = 10091,       // WSASYSNOTREADY
  kVersionNotSupported = 10092,  // WSAVERNOTSUPPORTED
  kNotInitialised = 10093,       // WSANOTINITIALISED
  kHostNotFound = 11001,         // WSAHOST_NOT_FOUND
  kTryAgain = 11002,             // WSATRY_AGAIN
  kNoRecovery = 11003,           // WSANO_RECOVERY
  kNoData = 11004,               // WSANO_DATA
};

// An IPv4 socket address laid out as the 16-byte sockaddr_in of WinSock:
// family, port in network byte order, address in network byte order, zero.
struct SocketAddress {
  uint16_t family = 2;   // AF_INET
  uint16_t port = 0;     // network byte order
  uint32_t address = 0;  // network byte order
  uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddress) == 16);

// Builds an address from host-order parts, and reads them back.
PLATFORM_API SocketAddress MakeSocketAddress(uint32_t addressHostOrder, uint16_t portHostOrder);
PLATFORM_API uint16_t PortOf(const SocketAddress& address);  // host order

enum class SocketType { Stream = 1, Datagram = 2 };

enum class SocketOption {
  ReceiveTimeout,  // milliseconds, 0 = none (SO_RCVTIMEO); inherited by accepted sockets
  SendTimeout,     // milliseconds without progress, 0 = none (SO_SNDTIMEO); bytes sent
                   // before a time-out are gone, as on WinSock
  ReceiveBuffer,   // bytes (SO_RCVBUF)
  SendBuffer,      // bytes (SO_SNDBUF)
  ReuseAddress,    // 0/1 (SO_REUSEADDR)
  KeepAlive,       // 0/1
  NoDelay,         // 0/1 (TCP_NODELAY)
  Broadcast,       // 0/1
};

inline constexpr int32_t kMessagePeek = 2;  // MSG_PEEK of WinSock
enum class ShutdownHow { Receive = 0, Send = 1, Both = 2 };

// Starting and stopping the layer, counted as WSAStartup/WSACleanup are.
// The version asked for and granted are (minor << 8) | major; the layer
// grants 1.1 for any request of 1.1 or more. Returns 0 or a WinSock number.
PLATFORM_API int32_t StartSockets(uint16_t requestedVersion, uint16_t* grantedVersion);
PLATFORM_API int32_t StopSockets();  // kNotInitialised when not started
// Socket calls work before StartSockets too; the count only answers WinSock's
// pairing of start and stop.

PLATFORM_API int32_t LastSocketError();  // of the calling thread
PLATFORM_API void SetLastSocketError(int32_t code);

// Each call returns kInvalidSocket / kSocketError on failure and sets the
// calling thread's last error.
PLATFORM_API SocketHandle OpenSocket(SocketType type);
PLATFORM_API int32_t CloseSocket(SocketHandle socket);
PLATFORM_API int32_t BindSocket(SocketHandle socket, const SocketAddress& local);
PLATFORM_API int32_t ListenSocket(SocketHandle socket, int32_t backlog);
// Waits without a time-out. Fails with kNotSocket when another thread closes
// the listener (the end of a listener loop) and with kInterrupted when the
// blocking hook cancels it (the listener is unharmed; a loop goes on). The
// new socket has the listener's blocking mode and time-outs.
PLATFORM_API SocketHandle AcceptSocket(SocketHandle listener, SocketAddress* peer);
PLATFORM_API int32_t ConnectSocket(SocketHandle socket, const SocketAddress& remote);
PLATFORM_API int32_t SendSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags);
// A stream send of what the system takes now, whatever the socket's
// blocking mode and time-out: the count of bytes taken (fewer than `length`
// when its buffer filled), or kSocketError with kWouldBlock when it took
// none, or with the failure. Never waits, never raises SIGPIPE.
PLATFORM_API int32_t SendSocketNow(SocketHandle socket, const void* data, int32_t length);
PLATFORM_API int32_t RecvSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags);
PLATFORM_API int32_t SendToSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags,
                                  const SocketAddress& remote);
PLATFORM_API int32_t RecvFromSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags,
                                    SocketAddress* from);
PLATFORM_API int32_t ShutdownSocket(SocketHandle socket, ShutdownHow how);
PLATFORM_API int32_t GetPeerAddress(SocketHandle socket, SocketAddress* peer);
PLATFORM_API int32_t GetLocalAddress(SocketHandle socket, SocketAddress* local);
PLATFORM_API int32_t SetSocketOption(SocketHandle socket, SocketOption option, int32_t value);
PLATFORM_API int32_t GetSocketOption(SocketHandle socket, SocketOption option, int32_t* value);
PLATFORM_API int32_t SetSocketLinger(SocketHandle socket, bool enabled, int32_t seconds);
PLATFORM_API int32_t BytesAvailable(SocketHandle socket, uint32_t* count);  // FIONREAD
PLATFORM_API int32_t SetNonBlocking(SocketHandle socket, bool nonBlocking);

// The system descriptor behind a handle, for libraries that do their own
// I/O on it (OpenSSL). Valid until the handle is closed; -1 when none. Never
// close it yourself (OpenSSL: BIO_NOCLOSE): the layer closes it when the last
// call on the handle has let go. Its system blocking mode follows
// SetNonBlocking. Closing the handle shuts the
// connection down, which ends a wait of another thread on the descriptor.
// Writes on it that do not pass MSG_NOSIGNAL can raise SIGPIPE, and waits on
// it see neither the time-outs nor the blocking hook: I/O through
// SendSocket/RecvSocket (an OpenSSL BIO over them) keeps both.
PLATFORM_API int NativeDescriptor(SocketHandle socket);

// The reverse of NativeDescriptor: a handle for a system socket descriptor
// that another library made (a connection its own accept took), so that it
// is used like any socket of the layer. Descriptor 0 is a descriptor like
// any other; -1 is none. The descriptor passes to the layer, whatever the
// outcome: CloseSocket closes it, and a descriptor that cannot be taken (not
// a socket, not IPv4, the table full) is closed at once, so none is lost.
// The socket keeps its system blocking mode (a descriptor in blocking mode
// is a blocking socket, as an accepted one is) and its state (bound,
// listening, connected). kInvalidSocket with kNotSocket, or the failure.
PLATFORM_API SocketHandle AdoptNativeDescriptor(int descriptor);
// The same for a descriptor that stays its maker's: CloseSocket lets the
// handle go and leaves the descriptor open and connected, and a failure
// leaves it alone. For calls the layer makes on another library's socket
// (bind, options, listen) while that library goes on owning it; the
// handle must be closed before its owner closes the descriptor.
PLATFORM_API SocketHandle BorrowNativeDescriptor(int descriptor);

// The blocking hook. A thread that installs a hook has it called, about
// every 50 ms, while one of its blocking socket calls waits (accept, connect,
// send, recv and the others); a thread without one waits in one piece. When
// the hook calls CancelBlockingCall the waiting call fails with kInterrupted.
// A blocking call made from inside the hook fails with kInProgress. The hook
// is the calling thread's own. Returns the hook that was installed before
// (null for none).
using BlockingHook = bool (*)();
PLATFORM_API BlockingHook SetBlockingHook(BlockingHook hook);
PLATFORM_API void UnhookBlockingHook();
// Cancels the calling thread's blocking call (so it is called from the
// hook); 0, or kSocketError with kInvalidArgument when no call is waiting.
PLATFORM_API int32_t CancelBlockingCall();
// Takes one message queued for the calling thread's windows and dispatches
// it; false when there was none (threads of the libraries own no windows).
PLATFORM_API bool DispatchThreadMessage();

// The system resolver, with the behaviour of gethostbyname, gethostbyaddr,
// inet_addr and inet_ntoa; safe on every thread (results are copies).
struct HostEntry {
  std::string officialName;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;  // network byte order
};
PLATFORM_API int32_t GetLocalHostName(char* buffer, int32_t size);      // 0 or kSocketError
PLATFORM_API bool ResolveHostName(const char* name, HostEntry* entry);  // sets 11001..11004
PLATFORM_API bool ResolveHostAddress(uint32_t addressNetworkOrder, HostEntry* entry);
inline constexpr uint32_t kAddressNone = 0xFFFFFFFFu;  // INADDR_NONE
PLATFORM_API uint32_t ParseAddress(const char* text);  // network order, kAddressNone when invalid
// Dotted text of a network-order address into `text` (at least 16 bytes).
PLATFORM_API void FormatAddress(uint32_t addressNetworkOrder, char* text);

}  // namespace plat
