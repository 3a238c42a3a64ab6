// The return codes of the commands: one name for each outcome that several
// commands share. A command sets its return value once, at its end, from the
// code its own functions return; the type is [[nodiscard]], so a code that
// is produced and dropped does not compile quietly.
#pragma once

#include <cstdint>

namespace frame {

enum [[nodiscard]] ReturnCode : int32_t{
    kDone = 0,
    kNoMemory = 2,               // memory could not be had
    kBadParameter = 3,           // a parameter is missing or unusable
    kWinSockUnavailable = 4,     // WinSock could not be started
    kScheduleFull = 5,           // the scheduled-procedure table is full
    kNetworkFailed = 6,          // a socket, network or look-up operation failed
    kNotAttached = 7,            // no shared state, or the event handler is not attached
    kNoSuchRecord = 8,           // the id names no record of the needed kind, or a broken connection
    kNoDnsAnswer = 9,            // no DNS answer within the time-out
    kNoSupportPath = 10,         // the discovery libraries' folder is not known
    kPingCutShort = 11,          // a ping series was cut short
    kFileNotOpened = 12,         // a file cannot be opened (or is not a regular file)
    kFileOrLoadFailed = 14,      // a file operation, or a TLS load or check, failed
    kWrongSessionKind = 15,      // the operation does not apply to this kind of session
    kTlsFailed = 17,             // a TLS handshake or TLS I/O failed
    kNoTlsIdentity = 18,         // a secure session lacks a certificate and matching key
    kDiscoveryUnavailable = 20,  // service discovery is not available
};

// What a command handler returns to leave the return value as the host set
// it; never a value a command reports.
inline constexpr ReturnCode kReturnValueAsSet = static_cast<ReturnCode>(INT32_MIN);

}  // namespace frame
