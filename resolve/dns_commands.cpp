// TCP.DNSQuery and TCP.MailExchangeHosts: one question to the name server,
// its answer received into the shared work buffer and listed row by row.
// The list's column variables are set for a row and the host then adds the
// row from their current values.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "resolve/commands.h"
#include "resolve/dns_client.h"
#include "resolve/dns_message.h"
#include "resolve/query_types.h"

namespace resolve {

namespace {

using namespace frame;

// The longest name and type text a caller passes.
constexpr int kMaxParamText = 255;

static_assert(kResponseCapacity <= sizeof(SharedState::workBuffer), "a response fits the shared work buffer");

// The exchange's result as the command's return code. A name that cannot be
// put into a query is an unusable parameter.
ReturnCode CodeOf(ExchangeResult result) {
  switch (result) {
    case ExchangeResult::Done:
      return kDone;
    case ExchangeResult::BadName:
      return kBadParameter;
    case ExchangeResult::TimedOut:
      return kNoDnsAnswer;
    case ExchangeResult::Failed:
      break;
  }
  return kNetworkFailed;
}

// Runs the exchange into the shared work buffer (commands run on the main
// thread only, the buffer's one user); `*length` is the answer's size.
ReturnCode Exchange(const std::string& name, uint16_t type, const uint8_t** message, size_t* length) {
  SharedState* state = sharedState.load();
  SOCK_CHECK(state != nullptr);
  *message = state->workBuffer;
  *length = 0;
  return CodeOf(DnsExchange(name, type, state->workBuffer, kResponseCapacity, length));
}

// Parameters 4 to 10 of TCP.DNSQuery: the list's column variables.
constexpr int16_t kResponseList = ParamRef(3);
constexpr int16_t kRTypeColumn = ParamRef(4);
constexpr int16_t kNameColumn = ParamRef(5);
constexpr int16_t kTtlColumn = ParamRef(6);
constexpr int16_t kClassColumn = ParamRef(7);
constexpr int16_t kTypeColumn = ParamRef(8);
constexpr int16_t kDataColumn = ParamRef(9);
constexpr int16_t kPrefColumn = ParamRef(10);

void AppendDnsRow(const DnsRow& row, int32_t number) {
  SetParamLong(kRTypeColumn, row.rType);
  SetParamText(kNameColumn, row.name.c_str());
  SetParamLong(kTtlColumn, row.ttl);
  SetParamText(kClassColumn, row.className.c_str());
  SetParamText(kTypeColumn, row.type.c_str());
  SetParamText(kDataColumn, row.data.c_str());
  SetParamNumber(kPrefColumn, static_cast<double>(row.pref));
  AppendListRow(kResponseList, number);
}

}  // namespace

ReturnCode DnsQueryCommand() {
  if (GetParamCount() < 10) return kBadParameter;
  const std::string name = GetParamString(ParamRef(1), kMaxParamText);
  if (name.empty()) return kBadParameter;
  const std::string typeText = GetParamString(ParamRef(2), kMaxParamText);
  const std::optional<uint16_t> type = ParseQueryType(typeText);
  if (!type) return kBadParameter;

  SetParamText(kTypeColumn, typeText.c_str());
  ClearList(kResponseList);
  const uint8_t* message = nullptr;
  size_t length = 0;
  if (ReturnCode code = Exchange(name, *type, &message, &length)) return code;

  const DnsRow question = QuestionRow(name, typeText);
  AppendDnsRow(question, 1);
  int32_t number = 2;
  for (const DnsRow& row : ParseRecords(message, length, question)) AppendDnsRow(row, number++);
  return kDone;
}

ReturnCode MailExchangeHostsCommand() {
  if (GetParamCount() < 4) return kBadParameter;
  const std::string name = GetParamString(ParamRef(1), kMaxParamText);
  if (name.empty()) return kBadParameter;
  const int16_t list = ParamRef(2);
  ClearList(list);
  const uint8_t* message = nullptr;
  size_t length = 0;
  if (ReturnCode code = Exchange(name, kTypeMx, &message, &length)) return code;

  int32_t number = 1;
  for (const MailExchange& host : ParseMailExchanges(message, length)) {
    SetParamNumber(ParamRef(3), host.preference);
    SetParamText(ParamRef(4), host.host.c_str());
    AppendListRow(list, number++);
  }
  return kDone;
}

}  // namespace resolve
