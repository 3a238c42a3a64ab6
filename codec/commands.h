// Commands of the encoding and digest utilities.
#pragma once

namespace codec {

void Base64EncodeCommand();     // 42 TCP.Base64Encode
void Base64DecodeCommand();     // 41 TCP.Base64Decode
void HexEncodeCommand();        // 44 TCP.HexEncode
void HexDecodeCommand();        // 43 TCP.HexDecode
void WrapBinaryCommand();       // 45 TCP.WrapBinary
void ExpandKeysCommand();       // 46 TCP.ExpandKeys
void Md5DigestCommand();        // 38 TCP.MD5Digest
void MakeCramResponseCommand(); // 37 TCP.MakeCRAMresponse
void WriteToLogCommand();       // 36 TCP.WriteToLog
void ReadFromLogCommand();      // 35 TCP.ReadFromLog

}  // namespace codec
