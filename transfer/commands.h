// Commands of the data-transfer subsystem: the per-session settings, the
// read commands and the send commands.
#pragma once

#include "frame/return_codes.h"

namespace transfer {

// Settings of a session.
frame::ReturnCode SetServerModesCommand();     // 27 TCP.SetServerModes
frame::ReturnCode SetServerHandlersCommand();  // 28 TCP.SetServerHandlers
frame::ReturnCode SetListFormatCommand();      // 29 TCP.SetListFormat
frame::ReturnCode SetParsedArgsListCommand();  // 26 TCP.SetParsedArgsList
frame::ReturnCode SetSendTimeCommand();        // 30 TCP.SetSendTime
frame::ReturnCode SetChunkSizeCommand();       // 31 TCP.SetChunkSize

// Reads on a connection.
frame::ReturnCode ReadListDataCommand();   // 4 TCP.ReadListData
frame::ReturnCode ReadFileDataCommand();   // 5 TCP.ReadFileData
frame::ReturnCode ReadLineCommand();       // 6 TCP.ReadLine
frame::ReturnCode ReadBytesCommand();      // 7 TCP.ReadBytes
frame::ReturnCode DataAvailableCommand();  // 8 TCP.DataAvailable

// Sends.
frame::ReturnCode SendListDataCommand();   // 10 TCP.SendListData
frame::ReturnCode SendFileDataCommand();   // 11 TCP.SendFileData
frame::ReturnCode SendDataCommand();       // 12 TCP.SendData
frame::ReturnCode SendUdpDataCommand();    // 13 TCP.SendUDPData
frame::ReturnCode BlockHandlersCommand();  // 14 TCP.BlockHandlers
frame::ReturnCode DeferSendCommand();      // 15 TCP.DeferSend

}  // namespace transfer
