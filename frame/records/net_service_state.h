// A net-service server's state: the service it registers and the socket it
// accepts on, both on the discovery runtime's run loop. Part of the session
// record (frame/shared_state.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/opaque_objects.h"
#include "frame/records/flags.h"

namespace frame {

// The session's net-service thread and the host's thread, through the
// discovery runtime's run loop.
struct NetServiceState {
  Flag registered, registrationFailed;
  // The session's net-service thread runs while this and the block's
  // discovery.runLoopActive are set: set by the host's thread before it
  // starts the thread, cleared by it when the session closes (only this
  // session's thread then stops).
  Flag active;
  // Written by the net-service thread, read by the host thread's browse.
  std::atomic<uint16_t> port;
  // Made and released by the net-service thread alone; null while it does
  // not run.
  CFOpaqueNetService* netService;
  CFOpaqueRunLoopSource* acceptSource;
  const CFOpaqueData* listenAddress;
  CFOpaqueSocket* acceptSocket;
  CFOpaqueRunLoop* runLoop;
  // Written before the thread starts.
  char domain[256], type[256], name[256];

  // Names none of the thread's objects: as a session is made, and as the
  // thread ends having released them.
  void ForgetObjects() {
    netService = nullptr;
    acceptSource = nullptr;
    listenAddress = nullptr;
    acceptSocket = nullptr;
    runLoop = nullptr;
  }
};

}  // namespace frame
