// Commands of the data-transfer subsystem: the per-session settings, the
// read commands and the send commands.
#pragma once

namespace transfer {

// Settings of a session.
void SetServerModesCommand();    // 27 TCP.SetServerModes
void SetServerHandlersCommand(); // 28 TCP.SetServerHandlers
void SetListFormatCommand();     // 29 TCP.SetListFormat
void SetParsedArgsListCommand(); // 26 TCP.SetParsedArgsList
void SetSendTimeCommand();       // 30 TCP.SetSendTime
void SetChunkSizeCommand();      // 31 TCP.SetChunkSize

// Reads on a connection.
void ReadListDataCommand();   // 4 TCP.ReadListData
void ReadFileDataCommand();   // 5 TCP.ReadFileData
void ReadLineCommand();       // 6 TCP.ReadLine
void ReadBytesCommand();      // 7 TCP.ReadBytes
void DataAvailableCommand();  // 8 TCP.DataAvailable

// Sends.
void SendListDataCommand();   // 10 TCP.SendListData
void SendFileDataCommand();   // 11 TCP.SendFileData
void SendDataCommand();       // 12 TCP.SendData
void SendUdpDataCommand();    // 13 TCP.SendUDPData
void BlockHandlersCommand();  // 14 TCP.BlockHandlers
void DeferSendCommand();      // 15 TCP.DeferSend

}  // namespace transfer
