// Commands of the encoding and digest utilities.
#pragma once

#include "frame/return_codes.h"

namespace codec {

frame::ReturnCode Base64EncodeCommand();      // 42 TCP.Base64Encode
frame::ReturnCode Base64DecodeCommand();      // 41 TCP.Base64Decode
frame::ReturnCode HexEncodeCommand();         // 44 TCP.HexEncode
frame::ReturnCode HexDecodeCommand();         // 43 TCP.HexDecode
frame::ReturnCode WrapBinaryCommand();        // 45 TCP.WrapBinary
frame::ReturnCode ExpandKeysCommand();        // 46 TCP.ExpandKeys
frame::ReturnCode Md5DigestCommand();         // 38 TCP.MD5Digest
frame::ReturnCode MakeCramResponseCommand();  // 37 TCP.MakeCRAMresponse
frame::ReturnCode WriteToLogCommand();        // 36 TCP.WriteToLog
frame::ReturnCode ReadFromLogCommand();       // 35 TCP.ReadFromLog

}  // namespace codec
