// The command library's composition root: the command table that names the
// handler of every subsystem, and the resources the host reads from it.
// This is the one place that knows which subsystems make up the library.
#include "frame/command_table.h"
#include "codec/commands.h"
#include "discovery/binding.h"
#include "discovery/commands.h"
#include "discovery/payload_commands.h"
#include "events/commands.h"
#include "frame/commands.h"
#include "frame/library_kind.h"
#include "net/commands.h"
#include "net/listener.h"
#include "platform/resources.h"
#include "resolve/commands.h"
#include "tls/commands.h"
#include "tls/session_tls.h"
#include "transfer/commands.h"

namespace frame {

constexpr Command kCommands[kCommandCount] = {
    {1, u"AboutSockwell(verboseFlg [,WSVersion [,SockwellVersion  [,loggingState] ] ]):10130000", frame::AboutCommand,
     kNeedsNothing},
    {2, u"TCP.DisposeSession(sessID):10130001", net::DisposeSessionCommand, kNeedsEventHandler},
    {3, u"TCP.Close(sessID|connID):10130002", net::CloseCommand, kNeedsEventHandler},
    {4, u"TCP.ReadListData(connID, numLines [,xlateFlag]):10130003", transfer::ReadListDataCommand, kNeedsNothing},
    {5, u"TCP.ReadFileData(connID, pathName [,replaceFlag [,type [,creator [,xlateFlag] ] ] ]):10130004",
     transfer::ReadFileDataCommand, kNeedsNothing},
    {6, u"TCP.ReadLine(connID, recvDataFld [,xlateFlag]):10130005", transfer::ReadLineCommand, kNeedsNothing},
    {7, u"TCP.ReadBytes(connID, recvDataFld, count [,xlateFlag]):10130006", transfer::ReadBytesCommand, kNeedsNothing},
    {8, u"TCP.DataAvailable(sessID|connID, countFld):10130007", transfer::DataAvailableCommand, kNeedsNothing},
    {9, u"TCP.Idle(sessID|connID):10130033", frame::IdleCommand, kNeedsNothing},
    {10, u"TCP.SendListData(connID [,prefix]):10130008", transfer::SendListDataCommand, kNeedsNothing},
    {11, u"TCP.SendFileData(connID, pathName [,prefix]):10130009", transfer::SendFileDataCommand, kNeedsNothing},
    {12, u"TCP.SendData(connID, dataFld):10130010", transfer::SendDataCommand, kNeedsNothing},
    {13, u"TCP.SendUDPData(ipNumber, portNumber, dataFld):10130057", transfer::SendUdpDataCommand, kNeedsNothing},
    {14, u"TCP.BlockHandlers(sessID, blockFlag):10130042", transfer::BlockHandlersCommand, kNeedsNothing},
    {15, u"TCP.DeferSend(connID):10130041", transfer::DeferSendCommand, kNeedsNothing},
    {16, u"TCP.Status(sessID|connID, statusFld [,statusStringFld]):10130011", net::StatusCommand, kNeedsEventHandler},
    {17, u"TCP.OpenClient(sessID, connIDFld, 'localPortFld', remoteIP, remotePort [,secure?]):10130012",
     net::OpenClientCommand, kNeedsEventHandler},
    {18, u"TCP.CallerID(connID, remotePortFld, remoteIPFld):10130013", net::CallerIdCommand, kNeedsNothing},
    {19,
     u"TCP.OpenServer(sessID,numListeners,localPort,[remoteIP[,remotePort[,stopProc "
     u"[,domain,serviceType,serviceName]]]]):10130014",
     net::OpenServerCommand, kNeedsEventHandler},
    {20, u"TCP.AddSSLKeyField(sessID, keyData [,typeIsText? [,keyIsRSA?]]):10130049", tls::AddSslKeyFieldCommand,
     kNeedsNothing},
    {21, u"TCP.AddSSLKeyFile(sessID, keyPath [,typeIsText? [,keyIsRSA?]]):10130048", tls::AddSslKeyFileCommand,
     kNeedsNothing},
    {22, u"TCP.AddSSLCertField(sessID, certField [,typeIsText?]):10130047", tls::AddSslCertFieldCommand, kNeedsNothing},
    {23, u"TCP.AddSSLCertFile(sessID, certPath [,typeIsText?]):10130046", tls::AddSslCertFileCommand, kNeedsNothing},
    {24, u"TCP.SetIdentityCert(sessID, subject, issuer):10130055", tls::SetIdentityCertCommand, kNeedsNothing},
    {25, u"TCP.GetCertInfo(selector, certInfoList [,certPath|certField]):10130052", tls::GetCertInfoCommand,
     kNeedsNothing},
    {26, u"TCP.SetParsedArgsList(sessID, 'argsListFld' [,decode?]):10130037", transfer::SetParsedArgsListCommand,
     kNeedsNothing},
    {27,
     u"TCP.SetServerModes(sessID, autoReadFlag, autoCloseFlag [,dontConvert [,keepLinefeeds [,dontConvertFL "
     u"[keepLFFirstLine]]]]):10130015",
     transfer::SetServerModesCommand, kNeedsNothing},
    {28,
     u"TCP.SetServerHandlers(sessID, listFld, 'pattFld', 'callFld', 'connIDFld', 'dataInFld' [,delimAlias]):10130016",
     transfer::SetServerHandlersCommand, kNeedsNothing},
    {29, u"TCP.SetListFormat(sessID, 'dataListFld', formatList, 'fldNameFld', 'delimFld'):10130017",
     transfer::SetListFormatCommand, kNeedsNothing},
    {30, u"TCP.SetSendTime(sessID, maxSendTicks):10130018", transfer::SetSendTimeCommand, kNeedsNothing},
    {31, u"TCP.SetChunkSize(sessID, byteCount):10130019", transfer::SetChunkSizeCommand, kNeedsNothing},
    {32, u"TCP.SetTimeout(sessID, 'OPEN'|'READ'|'WRITE', timeoutSecs):10130020", net::SetTimeoutCommand, kNeedsNothing},
    {33,
     u"TCP.NewSession(sessIDFld, 'errorFld' [,'errorStringFld' [, server?, secure? [, netService? [, "
     u"UDPServer?]]]]):10130021",
     net::NewSessionCommand, kNeedsDiscoveryForNetService | kNeedsEventHandler},
    {34, u"TCP.ScheduleProcedure(procedureName, timeToCall):10130022", events::ScheduleProcedureCommand,
     kNeedsEventHandler},
    {35, u"TCP.ReadFromLog(pathName, dataFld [,offset [,length] ]):10130023", codec::ReadFromLogCommand, kNeedsNothing},
    {36, u"TCP.WriteToLog(pathName, dataFld [,replaceFld [,type [,creator] ] ]):10130024", codec::WriteToLogCommand,
     kNeedsNothing},
    {37, u"TCP.MakeCRAMresponse(challenge, userName, password, responseField):10130045", codec::MakeCramResponseCommand,
     kNeedsNothing},
    {38, u"TCP.MD5Digest(data, digestField):10130040", codec::Md5DigestCommand, kNeedsNothing},
    {39, u"TCP.PayloadStringToList(textField, listField, listKey [,headerListField]):10130054",
     discovery::PayloadStringToListCommand, kNeedsDiscovery},
    {40, u"TCP.ListToPayloadString(listField, listKey, textField [,headerListField]):10130053",
     discovery::ListToPayloadStringCommand, kNeedsDiscovery},
    {41, u"TCP.Base64Decode(textField):10130038", codec::Base64DecodeCommand, kNeedsNothing},
    {42, u"TCP.Base64Encode(textField):10130039", codec::Base64EncodeCommand, kNeedsNothing},
    {43, u"TCP.HexDecode(textFld [,saveLineFeeds?]):10130025", codec::HexDecodeCommand, kNeedsNothing},
    {44, u"TCP.HexEncode(textFld [,addLineFeeds?]):10130026", codec::HexEncodeCommand, kNeedsNothing},
    {45, u"TCP.WrapBinary(prefixText,binField,suffixText):10130036", codec::WrapBinaryCommand, kNeedsNothing},
    {46, u"TCP.ExpandKeys(dataFld, keyText, replacementText):10130027", codec::ExpandKeysCommand, kNeedsNothing},
    {47,
     u"TCP.DNSQuery(domainName,queryType,responseLst,rTypeCol,nameCol,ttlCol,classCol,typeCol,dataCol,prefCol):"
     u"10130044",
     resolve::DnsQueryCommand, kNeedsNothing},
    {48, u"TCP.MailExchangeHosts(domainName, hostList, prefColumn, nameColumn):10130043",
     resolve::MailExchangeHostsCommand, kNeedsNothing},
    {49, u"TCP.Ping(ipNumber [,repeatCount [,waitSecs [,totalTicksFld]]]):10130034", resolve::PingCommand,
     kNeedsNothing},
    {50, u"TCP.NetServiceSupportPath(pathFld):10130056", discovery::NetServiceSupportPathCommand,
     kRunsWithoutSharedState},
    {51, u"TCP.NetServiceRequest(serviceID,request,responseFld [,timeoutSeconds]):10130051",
     discovery::NetServiceRequestCommand, kNeedsDiscovery},
    {52, u"TCP.GetNetServices(domainName,serviceType,serviceListFld):10130050", discovery::GetNetServicesCommand,
     kNeedsDiscovery},
    {53, u"TCP.NameToIPNum(domainName, ipNumFld):10130028", resolve::NameToIpNumCommand, kNeedsNothing},
    {54, u"TCP.IPNumToName(ipNumber, domainNameFld [,noStrip?]):10130029", resolve::IpNumToNameCommand, kNeedsNothing},
    {55, u"TCP.IPNumToString(ipNum, ipStringFld):10130035", resolve::IpNumToStringCommand, kNeedsNothing},
    {56, u"TCP.IPStringToNum(ipString, ipNumFld):10130030", resolve::IpStringToNumCommand, kNeedsNothing},
    {57,
     u"TCP.LocalIPAddress(ipStringFld, ipNumFld [,broadcastFld, gatewayFld, DNSFld, domainFld, MACaddrFld]):10130031",
     resolve::LocalIpAddressCommand, kNeedsNothing},
    {58, u"TCP.Version(versionFld [,extVersionFld]):10130032", frame::VersionCommand, kNeedsNothing},
};

namespace {

constexpr bool RowsInNumberOrder() {
  for (int i = 0; i < kCommandCount; ++i)
    if (kCommands[i].number != i + 1 || !kCommands[i].text) return false;
  return true;
}
// (Whether a handler is set is checked where a row is looked up: a
// function's address is not a constant in every build.)
static_assert(RowsInNumberOrder(), "one row per command, 1 to 58, each with its text");

// String n + 49 of the library is the text of command n.
struct CommandStrings {
  plat::StringResource items[kCommandCount];
};
constexpr CommandStrings MakeCommandStrings() {
  CommandStrings strings{};
  for (int i = 0; i < kCommandCount; ++i)
    strings.items[i] = {kFirstCommandString + static_cast<uint32_t>(i), kCommands[i].text};
  return strings;
}
constexpr CommandStrings kStrings = MakeCommandStrings();

constexpr LibraryKind kKind = MakeLibraryKind("CMD2");
constexpr plat::DataResource kData[] = {{hostapi::kKindResource, kKind.bytes, sizeof kKind.bytes}};

}  // namespace

// The sessions' TLS contexts are OpenSSL's, which leaves with this library:
// freed once no thread of it runs, so a secure session still open at unload
// (a host stopped without TCP.DisposeSession) leaves no context behind.
void CloseSessionsAtUnload(SharedState* state) {
  net::CloseEverySession(state);
  for (int i = 0; i < kSessionCount; ++i) tls::FreeTlsContext(state->sessions[i]);
  // The discovery objects were made through this library's binding, which
  // leaves with it.
  discovery::ReleaseDiscovery(state);
}

ReturnCode PrepareDiscovery(SharedState* state) { return discovery::PrepareDiscovery(state); }

}  // namespace frame

PLATFORM_RESOURCE_TABLE(frame::kStrings.items, frame::kData);
