// A connection's send state: what the send commands hand to the send thread
// that finishes an answer. Part of the connection record
// (frame/shared_state.h), whose lock owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/blocks.h"
#include "platform/threads.h"

namespace frame {

// Owned by whoever holds the connection's lock (the send command, then the
// send thread it hands the lock to; the thread is started after the fields
// are written, which publishes them). The record declares the whole part
// guarded by that lock. The thread detaches the buffers it used and hands
// them to the host's thread with "MEMORY CLEANUP" (SentBuffers), which
// frees exactly those.
struct SendState {
  int32_t length;
  // Bytes of the answer the command sent itself, without waiting, before
  // it handed the rest to a send thread (written before the thread starts).
  int32_t start;
  char* text;
  plat::BlockHandle block;
  char prefix[1024];
  char filePath[255];
  std::FILE* file;
  // The file thread's own chunk buffer (made by TCP.SendFileData, freed by
  // the thread), so the receive buffer stays the receive side's.
  uint8_t* fileChunk;
  int32_t fileChunkSize;
  // Bytes of fileChunk read from the file for an answer the command began
  // (the sent part ends at `start`), for the thread that sends the rest.
  int32_t fileChunkFill;
};

// How far the send command has copied a large value into the send block
// while its thread already sends what is there: shared by the two without
// the lock, which the thread holds by then.
struct SendCopy {
  // Bytes of the block's data copied so far (the command's stores are
  // released, the thread acquires them). The thread hands the block over
  // only once this reaches SendState::length.
  std::atomic<int32_t> copied;
  // Set by the command after each store of `copied`; the thread sleeps on
  // it while it has sent all that is copied.
  plat::AutoResetEvent progress;
};

}  // namespace frame
