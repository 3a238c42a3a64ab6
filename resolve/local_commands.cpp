// TCP.LocalIPAddress and TCP.Ping: the address and name the shared state
// recorded at its set-up, the adapters of the machine, and a series of ICMP
// echoes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/netinfo.h"
#include "resolve/commands.h"
#include "resolve/ip_number.h"
#include "resolve/local_info.h"
#include "resolve/ping.h"

namespace resolve {

namespace {

using namespace frame;

constexpr int kAdapterListParam = 8;
constexpr int kAdapterColumns = 3;

// The adapter list: emptied, then one or two rows per adapter. A list with
// fewer than three columns gets the columns it has, and 3.
ReturnCode FillAdapterList() {
  const int16_t list = ParamRef(kAdapterListParam);
  ClearList(list);
  const ListColumns columns = ResolveListColumns(list);
  ReturnCode code = kDone;
  if (columns.listRef == 0 || columns.columnCount < kAdapterColumns) code = kBadParameter;
  std::vector<plat::AdapterInfo> adapters;
  switch (plat::ReadAdapterTable(&adapters)) {
    case plat::AdapterTableResult::Done:
      break;
    case plat::AdapterTableResult::NoMemory:
      return kNoMemory;
    case plat::AdapterTableResult::Failed:
      return code;  // the list stays empty
  }
  const int filled = std::min<int>(columns.columnCount, kAdapterColumns);
  int32_t number = 1;
  for (const AdapterRow& row : AdapterRows(adapters)) {
    AppendListRow(list, number);
    for (int column = 0; column < filled; ++column)
      SetCellText(list, number, columns.columnRefs[column], row[static_cast<size_t>(column)].c_str());
    ++number;
  }
  return code;
}

}  // namespace

ReturnCode LocalIpAddressCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  const SharedState* state = sharedState.load();
  SOCK_CHECK(state != nullptr);
  // The four stored entries: the address, then broadcast, gateway and name
  // server, which hold the same address.
  const std::string text = IpNumberToText(IpNumberOf(state->localAddress[0]));
  SetParamText(ParamRef(1), text.c_str());
  SetParamNumber(ParamRef(2), IpNumberToHost(IpNumberOf(state->localAddress[0])));
  for (int param = 3; param <= 5 && param <= count; ++param)
    SetParamText(ParamRef(param), IpNumberToText(IpNumberOf(state->localAddress[param - 2])).c_str());
  if (count >= 6) SetParamText(ParamRef(6), state->localHostName);
  if (count >= 7) {
    // A table that cannot be read matches no adapter.
    std::vector<plat::AdapterInfo> adapters;
    if (plat::ReadAdapterTable(&adapters) != plat::AdapterTableResult::Done) adapters.clear();
    SetParamText(ParamRef(7), HardwareAddressOf(adapters, text).c_str());
  }
  if (count >= kAdapterListParam) return FillAdapterList();
  return kDone;
}

ReturnCode PingCommand() {
  const int count = GetParamCount();
  if (count < 1) return kBadParameter;
  const uint32_t ipNumber = IpNumberFromHost(GetParamNumber(ParamRef(1)));
  if (ipNumber == 0) return kBadParameter;
  const uint32_t repeat = count >= 2 ? ClampRepeatCount(GetParamInt(ParamRef(2))) : kDefaultRepeatCount;
  const uint32_t wait = count >= 3 ? ClampWaitSeconds(GetParamInt(ParamRef(3))) : kDefaultWaitSeconds;
  const int16_t ticks = ParamRef(4);
  if (count >= 4) SetParamLong(ticks, 0);
  const PingOutcome outcome = RunPingSeries(NetworkOrderOf(ipNumber), repeat, wait);
  if (count >= 4 && outcome.hasElapsed) SetParamLong(ticks, outcome.elapsed100ns);
  return static_cast<ReturnCode>(outcome.result);
}

}  // namespace resolve
