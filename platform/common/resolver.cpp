// The system resolver with the behaviour of gethostbyname, gethostbyaddr,
// inet_addr and inet_ntoa. getaddrinfo and getnameinfo are safe on every
// thread; the results are copied into the caller's HostEntry.
#include <algorithm>
#include <cstring>

#include "platform/common/socket_layer.h"
#include "platform/common/socket_system.h"

namespace plat {

using common::Fail;

namespace {

// The longest host name WinSock hands back (its hostent buffer).
constexpr size_t kMaxHostName = 255;

// GetLocalHostName without counting a socket call (the empty name's lookup
// is one call).
int32_t CopyLocalHostName(char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return Fail(kBadAddress);
  if (!common::native::StartSystem()) return Fail(kNetworkDown);
  char name[kMaxHostName + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return Fail(kNetworkDown);
  const size_t length = strnlen(name, sizeof name - 1);
  if (length + 1 > static_cast<size_t>(size)) return Fail(kBadAddress);  // WinSock: namelen too small
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return 0;
}

// Fails a look-up with `code` as the thread's last error.
bool FailLookUp(int32_t code) {
  Fail(code);
  return false;
}

}  // namespace

int32_t GetLocalHostName(char* buffer, int32_t size) {
  if (common::SocketFaultDue()) return kSocketError;
  return CopyLocalHostName(buffer, size);
}

bool ResolveHostName(const char* name, HostEntry* entry) {
  if (common::SocketFaultDue()) return false;
  if (entry == nullptr) return FailLookUp(kBadAddress);
  // An empty name is the local host, as in gethostbyname.
  char localName[kMaxHostName + 1];
  if (name == nullptr || *name == '\0') {
    if (CopyLocalHostName(localName, sizeof localName) != 0) return false;
    name = localName;
  }
  if (strnlen(name, kMaxHostName + 1) > kMaxHostName) return FailLookUp(kBadAddress);
  if (!common::native::StartSystem()) return FailLookUp(kNetworkDown);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one result per address, not one per socket type
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  const int error = getaddrinfo(name, nullptr, &hints, &results);
  if (error != 0) return FailLookUp(common::native::ResolverErrorOf(error));
  HostEntry found;
  found.officialName = results->ai_canonname != nullptr ? results->ai_canonname : name;
  for (const addrinfo* result = results; result != nullptr; result = result->ai_next) {
    if (result->ai_family != AF_INET || result->ai_addrlen < sizeof(sockaddr_in)) continue;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    if (std::find(found.addresses.begin(), found.addresses.end(), address) == found.addresses.end())
      found.addresses.push_back(address);
  }
  freeaddrinfo(results);
  if (found.addresses.empty()) return FailLookUp(kNoData);
  *entry = std::move(found);
  return true;
}

bool ResolveHostAddress(uint32_t addressNetworkOrder, HostEntry* entry) {
  if (common::SocketFaultDue()) return false;
  if (entry == nullptr) return FailLookUp(kBadAddress);
  if (!common::native::StartSystem()) return FailLookUp(kNetworkDown);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = addressNetworkOrder;
  char name[NI_MAXHOST] = {};
  const int error = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr,
                                0, NI_NAMEREQD);
  if (error != 0) return FailLookUp(common::native::ResolverErrorOf(error));
  entry->officialName = name;
  entry->aliases.clear();
  entry->addresses.assign(1, addressNetworkOrder);
  return true;
}

void FormatAddress(uint32_t addressNetworkOrder, char* text) {
  if (text == nullptr) return;
  in_addr address{};
  address.s_addr = addressNetworkOrder;
  if (inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr) text[0] = '\0';
}

}  // namespace plat
