// Temporary: every command answers "not done" until its file lands.
#include "codec/commands.h"
#include "frame/host_values.h"

namespace codec {
void Base64EncodeCommand() { frame::SetReturnCode(-1); }
void Base64DecodeCommand() { frame::SetReturnCode(-1); }
void HexEncodeCommand() { frame::SetReturnCode(-1); }
void HexDecodeCommand() { frame::SetReturnCode(-1); }
void WrapBinaryCommand() { frame::SetReturnCode(-1); }
void ExpandKeysCommand() { frame::SetReturnCode(-1); }
void Md5DigestCommand() { frame::SetReturnCode(-1); }
void MakeCramResponseCommand() { frame::SetReturnCode(-1); }
void WriteToLogCommand() { frame::SetReturnCode(-1); }
void ReadFromLogCommand() { frame::SetReturnCode(-1); }
}  // namespace codec
