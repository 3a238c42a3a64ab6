// The command table: the handler of each command number. The names and
// parameter lists the host reads are in command_resources.cpp, in the same
// order. Commands of subsystems this build does not have yet are null: the
// dispatcher then leaves the return value as the host set it.
#include "frame/commands.h"

#include "codec/commands.h"

namespace frame {
namespace {

constexpr CommandHandler kHandlers[kCommandCount + 1] = {
    nullptr,  // 0: no command
    AboutCommand,  // 1: AboutSockwell
    nullptr,  // 2: TCP.DisposeSession
    nullptr,  // 3: TCP.Close
    nullptr,  // 4: TCP.ReadListData
    nullptr,  // 5: TCP.ReadFileData
    nullptr,  // 6: TCP.ReadLine
    nullptr,  // 7: TCP.ReadBytes
    nullptr,  // 8: TCP.DataAvailable
    IdleCommand,  // 9: TCP.Idle
    nullptr,  // 10: TCP.SendListData
    nullptr,  // 11: TCP.SendFileData
    nullptr,  // 12: TCP.SendData
    nullptr,  // 13: TCP.SendUDPData
    nullptr,  // 14: TCP.BlockHandlers
    nullptr,  // 15: TCP.DeferSend
    nullptr,  // 16: TCP.Status
    nullptr,  // 17: TCP.OpenClient
    nullptr,  // 18: TCP.CallerID
    nullptr,  // 19: TCP.OpenServer
    nullptr,  // 20: TCP.AddSSLKeyField
    nullptr,  // 21: TCP.AddSSLKeyFile
    nullptr,  // 22: TCP.AddSSLCertField
    nullptr,  // 23: TCP.AddSSLCertFile
    nullptr,  // 24: TCP.SetIdentityCert
    nullptr,  // 25: TCP.GetCertInfo
    nullptr,  // 26: TCP.SetParsedArgsList
    nullptr,  // 27: TCP.SetServerModes
    nullptr,  // 28: TCP.SetServerHandlers
    nullptr,  // 29: TCP.SetListFormat
    nullptr,  // 30: TCP.SetSendTime
    nullptr,  // 31: TCP.SetChunkSize
    nullptr,  // 32: TCP.SetTimeout
    nullptr,  // 33: TCP.NewSession
    nullptr,  // 34: TCP.ScheduleProcedure
    codec::ReadFromLogCommand,  // 35: TCP.ReadFromLog
    codec::WriteToLogCommand,  // 36: TCP.WriteToLog
    codec::MakeCramResponseCommand,  // 37: TCP.MakeCRAMresponse
    codec::Md5DigestCommand,  // 38: TCP.MD5Digest
    nullptr,  // 39: TCP.PayloadStringToList
    nullptr,  // 40: TCP.ListToPayloadString
    codec::Base64DecodeCommand,  // 41: TCP.Base64Decode
    codec::Base64EncodeCommand,  // 42: TCP.Base64Encode
    codec::HexDecodeCommand,  // 43: TCP.HexDecode
    codec::HexEncodeCommand,  // 44: TCP.HexEncode
    codec::WrapBinaryCommand,  // 45: TCP.WrapBinary
    codec::ExpandKeysCommand,  // 46: TCP.ExpandKeys
    nullptr,  // 47: TCP.DNSQuery
    nullptr,  // 48: TCP.MailExchangeHosts
    nullptr,  // 49: TCP.Ping
    nullptr,  // 50: TCP.NetServiceSupportPath
    nullptr,  // 51: TCP.NetServiceRequest
    nullptr,  // 52: TCP.GetNetServices
    nullptr,  // 53: TCP.NameToIPNum
    nullptr,  // 54: TCP.IPNumToName
    nullptr,  // 55: TCP.IPNumToString
    nullptr,  // 56: TCP.IPStringToNum
    nullptr,  // 57: TCP.LocalIPAddress
    VersionCommand,  // 58: TCP.Version
};

}  // namespace

CommandHandler CommandHandlerOf(int number) {
  if (number < 1 || number > kCommandCount) return nullptr;
  return kHandlers[number];
}

}  // namespace frame
