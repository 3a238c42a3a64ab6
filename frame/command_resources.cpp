// The library's resources: the command table the host reads (string n + 49
// describes command n: name, parameters, a colon and an eight-digit code)
// and the library kind "Q7INF".
#include "frame/host_interface.h"
#include "platform/resources.h"

namespace {

// The ids must run without a gap in command order, because the number is all that ties a text to
// its handler: id 107 is command 107 - 49 = 58, TCP.Version. The eight-digit codes follow another
// order (id 58 ends in 10130033, id 59 in 10130008), so neither can be worked out from the other.
// ParameterLine cuts a text of this form at its first colon and starts at its first '(', so a
// parameter list must not contain a colon. Brackets mark optional parameters but enforce nothing:
// a handler tests the count itself, as VersionCommand does for its second one.
constexpr plat::StringResource kStrings[] = {
    {50, u"AboutSockwell(verboseFlg [,WSVersion [,SockwellVersion  [,loggingState] ] ]):10130000"},
    {51, u"TCP.DisposeSession(sessID):10130001"},
    {52, u"TCP.Close(sessID|connID):10130002"},
    {53, u"TCP.ReadListData(connID, numLines [,xlateFlag]):10130003"},
    {54, u"TCP.ReadFileData(connID, pathName [,replaceFlag [,type [,creator [,xlateFlag] ] ] ]):10130004"},
    {55, u"TCP.ReadLine(connID, recvDataFld [,xlateFlag]):10130005"},
    {56, u"TCP.ReadBytes(connID, recvDataFld, count [,xlateFlag]):10130006"},
    {57, u"TCP.DataAvailable(sessID|connID, countFld):10130007"},
    {58, u"TCP.Idle(sessID|connID):10130033"},
    {59, u"TCP.SendListData(connID [,prefix]):10130008"},
    {60, u"TCP.SendFileData(connID, pathName [,prefix]):10130009"},
    {61, u"TCP.SendData(connID, dataFld):10130010"},
    {62, u"TCP.SendUDPData(ipNumber, portNumber, dataFld):10130057"},
    {63, u"TCP.BlockHandlers(sessID, blockFlag):10130042"},
    {64, u"TCP.DeferSend(connID):10130041"},
    {65, u"TCP.Status(sessID|connID, statusFld [,statusStringFld]):10130011"},
    {66, u"TCP.OpenClient(sessID, connIDFld, 'localPortFld', remoteIP, remotePort [,secure?]):10130012"},
    {67, u"TCP.CallerID(connID, remotePortFld, remoteIPFld):10130013"},
    {68, u"TCP.OpenServer(sessID,numListeners,localPort,[remoteIP[,remotePort[,stopProc [,domain,serviceType,serviceName]]]]):10130014"},
    {69, u"TCP.AddSSLKeyField(sessID, keyData [,typeIsText? [,keyIsRSA?]]):10130049"},
    {70, u"TCP.AddSSLKeyFile(sessID, keyPath [,typeIsText? [,keyIsRSA?]]):10130048"},
    {71, u"TCP.AddSSLCertField(sessID, certField [,typeIsText?]):10130047"},
    {72, u"TCP.AddSSLCertFile(sessID, certPath [,typeIsText?]):10130046"},
    {73, u"TCP.SetIdentityCert(sessID, subject, issuer):10130055"},
    {74, u"TCP.GetCertInfo(selector, certInfoList [,certPath|certField]):10130052"},
    {75, u"TCP.SetParsedArgsList(sessID, 'argsListFld' [,decode?]):10130037"},
    {76, u"TCP.SetServerModes(sessID, autoReadFlag, autoCloseFlag [,dontConvert [,keepLinefeeds [,dontConvertFL [keepLFFirstLine]]]]):10130015"},
    {77, u"TCP.SetServerHandlers(sessID, listFld, 'pattFld', 'callFld', 'connIDFld', 'dataInFld' [,delimAlias]):10130016"},
    {78, u"TCP.SetListFormat(sessID, 'dataListFld', formatList, 'fldNameFld', 'delimFld'):10130017"},
    {79, u"TCP.SetSendTime(sessID, maxSendTicks):10130018"},
    {80, u"TCP.SetChunkSize(sessID, byteCount):10130019"},
    {81, u"TCP.SetTimeout(sessID, 'OPEN'|'READ'|'WRITE', timeoutSecs):10130020"},
    {82, u"TCP.NewSession(sessIDFld, 'errorFld' [,'errorStringFld' [, server?, secure? [, netService? [, UDPServer?]]]]):10130021"},
    {83, u"TCP.ScheduleProcedure(procedureName, timeToCall):10130022"},
    {84, u"TCP.ReadFromLog(pathName, dataFld [,offset [,length] ]):10130023"},
    {85, u"TCP.WriteToLog(pathName, dataFld [,replaceFld [,type [,creator] ] ]):10130024"},
    {86, u"TCP.MakeCRAMresponse(challenge, userName, password, responseField):10130045"},
    {87, u"TCP.MD5Digest(data, digestField):10130040"},
    {88, u"TCP.PayloadStringToList(textField, listField, listKey [,headerListField]):10130054"},
    {89, u"TCP.ListToPayloadString(listField, listKey, textField [,headerListField]):10130053"},
    {90, u"TCP.Base64Decode(textField):10130038"},
    {91, u"TCP.Base64Encode(textField):10130039"},
    {92, u"TCP.HexDecode(textFld [,saveLineFeeds?]):10130025"},
    {93, u"TCP.HexEncode(textFld [,addLineFeeds?]):10130026"},
    {94, u"TCP.WrapBinary(prefixText,binField,suffixText):10130036"},
    {95, u"TCP.ExpandKeys(dataFld, keyText, replacementText):10130027"},
    {96, u"TCP.DNSQuery(domainName,queryType,responseLst,rTypeCol,nameCol,ttlCol,classCol,typeCol,dataCol,prefCol):10130044"},
    {97, u"TCP.MailExchangeHosts(domainName, hostList, prefColumn, nameColumn):10130043"},
    {98, u"TCP.Ping(ipNumber [,repeatCount [,waitSecs [,totalTicksFld]]]):10130034"},
    {99, u"TCP.NetServiceSupportPath(pathFld):10130056"},
    {100, u"TCP.NetServiceRequest(serviceID,request,responseFld [,timeoutSeconds]):10130051"},
    {101, u"TCP.GetNetServices(domainName,serviceType,serviceListFld):10130050"},
    {102, u"TCP.NameToIPNum(domainName, ipNumFld):10130028"},
    {103, u"TCP.IPNumToName(ipNumber, domainNameFld [,noStrip?]):10130029"},
    {104, u"TCP.IPNumToString(ipNum, ipStringFld):10130035"},
    {105, u"TCP.IPStringToNum(ipString, ipNumFld):10130030"},
    {106, u"TCP.LocalIPAddress(ipStringFld, ipNumFld [,broadcastFld, gatewayFld, DNSFld, domainFld, MACaddrFld]):10130031"},
    {107, u"TCP.Version(versionFld [,extVersionFld]):10130032"},
};

#ifdef SOCKWELL_UNICODE
// Listed character by character because a string literal of the same five would also need an
// element for its NUL. The array size comes from the host interface: a constant below 5 would stop
// the build, and a larger one would leave zero bytes at the end. Exactly one of the two
// definitions is compiled, chosen by SOCKWELL_UNICODE.
constexpr char kKind[hostapi::kKindResourceSize] = {'U', 'C', 'M', 'D', '2'};
#else
// Differs from the Unicode build's kind in the first character alone. The length is the same in
// both, so the table below needs no condition of its own.
constexpr char kKind[hostapi::kKindResourceSize] = {'7', 'C', 'M', 'D', '2'};
#endif

// The size travels with the pointer because the five characters carry no terminator to mark their
// end. Taking it from the array keeps it right if the constant in the host interface changes.
constexpr plat::DataResource kData[] = {{hostapi::kKindResource, kKind, sizeof(kKind)}};

}  // namespace

// Both arrays have internal linkage, so no other source file can name them. The macro therefore
// has to stand in this file, after their definitions, and a new string or data resource belongs in
// one of these two arrays to be part of what is passed here.
PLATFORM_RESOURCE_TABLE(kStrings, kData);
