// TCP.NameToIPNum, TCP.IPNumToName, TCP.IPNumToString and TCP.IPStringToNum:
// between host names, dotted text and IP numbers, through the system
// resolver of the socket layer. A command that fails leaves its field alone.
#include <cstdint>
#include <string>

#include "frame/host_values.h"
#include "platform/sockets.h"
#include "resolve/commands.h"
#include "resolve/ip_number.h"

namespace resolve {

namespace {

using namespace frame;

// The IP number of parameter 1; 0 (no address) is refused.
ReturnCode ReadIpNumber(uint32_t* ipNumber) {
  *ipNumber = IpNumberFromHost(GetParamNumber(ParamRef(1)));
  return *ipNumber == 0 ? kBadParameter : kDone;
}

}  // namespace

ReturnCode NameToIpNumCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  const std::string name = GetParamString(ParamRef(1), 256);
  if (name.empty()) return kBadParameter;
  plat::HostEntry entry;
  const uint32_t dotted = plat::ParseAddress(name.c_str());
  if (dotted != plat::kAddressNone) {
    // A dotted address goes by its name: the result is the name's first
    // address, which need not be the one given.
    plat::HostEntry reverse;
    if (!plat::ResolveHostAddress(dotted, &reverse) || reverse.officialName.empty()) return kNetworkFailed;
    if (!plat::ResolveHostName(reverse.officialName.c_str(), &entry)) return kNetworkFailed;
  } else if (!plat::ResolveHostName(name.c_str(), &entry)) {
    return kNetworkFailed;
  }
  if (entry.addresses.empty()) return kNetworkFailed;
  SetParamNumber(ParamRef(2), IpNumberToHost(IpNumberOf(entry.addresses.front())));
  return kDone;
}

ReturnCode IpNumToNameCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  uint32_t ipNumber = 0;
  if (ReturnCode code = ReadIpNumber(&ipNumber)) return code;
  const bool noStrip = count >= 3 && GetParamInt(ParamRef(3)) != 0;
  plat::HostEntry entry;
  if (!plat::ResolveHostAddress(NetworkOrderOf(ipNumber), &entry)) return kNetworkFailed;
  std::string name = entry.officialName;
  if (!noStrip && !name.empty() && name.back() == '.') name.pop_back();
  SetParamText(ParamRef(2), name.c_str());
  return kDone;
}

ReturnCode IpNumToStringCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  uint32_t ipNumber = 0;
  if (ReturnCode code = ReadIpNumber(&ipNumber)) return code;
  SetParamText(ParamRef(2), IpNumberToText(ipNumber).c_str());
  return kDone;
}

ReturnCode IpStringToNumCommand() {
  if (GetParamCount() < 2) return kBadParameter;
  const std::string text = GetParamString(ParamRef(1), 255);
  SetParamNumber(ParamRef(2), IpNumberToHost(IpNumberFromText(text)));
  return kDone;
}

}  // namespace resolve
