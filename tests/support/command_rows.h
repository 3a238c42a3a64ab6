// The command table the host application knows, verbatim: the text of
// each of the 58 commands, which a command library's string resource
// n + 49 holds. The oracle of the tests that read the libraries' resources.
#pragma once

namespace testsupport {

struct CommandRow {
  int number;
  const char16_t* text;
};

constexpr CommandRow kCommandRows[] = {
    {1, u"AboutSockwell(verboseFlg [,WSVersion [,SockwellVersion  [,loggingState] ] ]):10130000"},
    {2, u"TCP.DisposeSession(sessID):10130001"},
    {3, u"TCP.Close(sessID|connID):10130002"},
    {4, u"TCP.ReadListData(connID, numLines [,xlateFlag]):10130003"},
    {5, u"TCP.ReadFileData(connID, pathName [,replaceFlag [,type [,creator [,xlateFlag] ] ] ]):10130004"},
    {6, u"TCP.ReadLine(connID, recvDataFld [,xlateFlag]):10130005"},
    {7, u"TCP.ReadBytes(connID, recvDataFld, count [,xlateFlag]):10130006"},
    {8, u"TCP.DataAvailable(sessID|connID, countFld):10130007"},
    {9, u"TCP.Idle(sessID|connID):10130033"},
    {10, u"TCP.SendListData(connID [,prefix]):10130008"},
    {11, u"TCP.SendFileData(connID, pathName [,prefix]):10130009"},
    {12, u"TCP.SendData(connID, dataFld):10130010"},
    {13, u"TCP.SendUDPData(ipNumber, portNumber, dataFld):10130057"},
    {14, u"TCP.BlockHandlers(sessID, blockFlag):10130042"},
    {15, u"TCP.DeferSend(connID):10130041"},
    {16, u"TCP.Status(sessID|connID, statusFld [,statusStringFld]):10130011"},
    {17, u"TCP.OpenClient(sessID, connIDFld, 'localPortFld', remoteIP, remotePort [,secure?]):10130012"},
    {18, u"TCP.CallerID(connID, remotePortFld, remoteIPFld):10130013"},
    {19,
     u"TCP.OpenServer(sessID,numListeners,localPort,[remoteIP[,remotePort[,stopProc "
     u"[,domain,serviceType,serviceName]]]]):10130014"},
    {20, u"TCP.AddSSLKeyField(sessID, keyData [,typeIsText? [,keyIsRSA?]]):10130049"},
    {21, u"TCP.AddSSLKeyFile(sessID, keyPath [,typeIsText? [,keyIsRSA?]]):10130048"},
    {22, u"TCP.AddSSLCertField(sessID, certField [,typeIsText?]):10130047"},
    {23, u"TCP.AddSSLCertFile(sessID, certPath [,typeIsText?]):10130046"},
    {24, u"TCP.SetIdentityCert(sessID, subject, issuer):10130055"},
    {25, u"TCP.GetCertInfo(selector, certInfoList [,certPath|certField]):10130052"},
    {26, u"TCP.SetParsedArgsList(sessID, 'argsListFld' [,decode?]):10130037"},
    {27,
     u"TCP.SetServerModes(sessID, autoReadFlag, autoCloseFlag [,dontConvert [,keepLinefeeds [,dontConvertFL "
     u"[keepLFFirstLine]]]]):10130015"},
    {28,
     u"TCP.SetServerHandlers(sessID, listFld, 'pattFld', 'callFld', 'connIDFld', 'dataInFld' [,delimAlias]):10130016"},
    {29, u"TCP.SetListFormat(sessID, 'dataListFld', formatList, 'fldNameFld', 'delimFld'):10130017"},
    {30, u"TCP.SetSendTime(sessID, maxSendTicks):10130018"},
    {31, u"TCP.SetChunkSize(sessID, byteCount):10130019"},
    {32, u"TCP.SetTimeout(sessID, 'OPEN'|'READ'|'WRITE', timeoutSecs):10130020"},
    {33,
     u"TCP.NewSession(sessIDFld, 'errorFld' [,'errorStringFld' [, server?, secure? [, netService? [, "
     u"UDPServer?]]]]):10130021"},
    {34, u"TCP.ScheduleProcedure(procedureName, timeToCall):10130022"},
    {35, u"TCP.ReadFromLog(pathName, dataFld [,offset [,length] ]):10130023"},
    {36, u"TCP.WriteToLog(pathName, dataFld [,replaceFld [,type [,creator] ] ]):10130024"},
    {37, u"TCP.MakeCRAMresponse(challenge, userName, password, responseField):10130045"},
    {38, u"TCP.MD5Digest(data, digestField):10130040"},
    {39, u"TCP.PayloadStringToList(textField, listField, listKey [,headerListField]):10130054"},
    {40, u"TCP.ListToPayloadString(listField, listKey, textField [,headerListField]):10130053"},
    {41, u"TCP.Base64Decode(textField):10130038"},
    {42, u"TCP.Base64Encode(textField):10130039"},
    {43, u"TCP.HexDecode(textFld [,saveLineFeeds?]):10130025"},
    {44, u"TCP.HexEncode(textFld [,addLineFeeds?]):10130026"},
    {45, u"TCP.WrapBinary(prefixText,binField,suffixText):10130036"},
    {46, u"TCP.ExpandKeys(dataFld, keyText, replacementText):10130027"},
    {47,
     u"TCP.DNSQuery(domainName,queryType,responseLst,rTypeCol,nameCol,ttlCol,classCol,typeCol,dataCol,prefCol):"
     u"10130044"},
    {48, u"TCP.MailExchangeHosts(domainName, hostList, prefColumn, nameColumn):10130043"},
    {49, u"TCP.Ping(ipNumber [,repeatCount [,waitSecs [,totalTicksFld]]]):10130034"},
    {50, u"TCP.NetServiceSupportPath(pathFld):10130056"},
    {51, u"TCP.NetServiceRequest(serviceID,request,responseFld [,timeoutSeconds]):10130051"},
    {52, u"TCP.GetNetServices(domainName,serviceType,serviceListFld):10130050"},
    {53, u"TCP.NameToIPNum(domainName, ipNumFld):10130028"},
    {54, u"TCP.IPNumToName(ipNumber, domainNameFld [,noStrip?]):10130029"},
    {55, u"TCP.IPNumToString(ipNum, ipStringFld):10130035"},
    {56, u"TCP.IPStringToNum(ipString, ipNumFld):10130030"},
    {57,
     u"TCP.LocalIPAddress(ipStringFld, ipNumFld [,broadcastFld, gatewayFld, DNSFld, domainFld, MACaddrFld]):10130031"},
    {58, u"TCP.Version(versionFld [,extVersionFld]):10130032"},
};

}  // namespace testsupport
