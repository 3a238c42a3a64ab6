// A connection's receive state: the request the receive thread collects and
// hands to the dispatch. Part of the connection record
// (frame/shared_state.h).
#pragma once

#include <cstdint>

#include "frame/records/flags.h"
#include "platform/blocks.h"

namespace frame {

// Owned by the receive thread until it stores DataWaiting, then by the
// host's thread (the dispatch, the read commands).
struct ReceiveState {
  // The request's analysis, read by the dispatch after DataWaiting.
  Flag isPostOrPut, isGet, headerEnded;
  int32_t contentLength;
  int32_t capacity;
  int32_t length;
  int32_t bodyShrink;
  // {int32 length; bytes}: made kRecvBufferSize bytes, grown for a larger
  // request and given back that size by the dispatch of a served request
  // (MakeReceiveBuffer, RenewReceiveBuffer in frame/record_life.h).
  plat::BlockHandle buffer;
};

}  // namespace frame
