// The block's discovery state: the bound discovery libraries and the
// objects the discovery commands share. Part of the shared block
// (frame/shared_state.h).
#pragma once

#include <cstdint>

#include "frame/opaque_objects.h"
#include "frame/records/flags.h"
#include "platform/modules.h"

namespace frame {

inline constexpr int kDiscoveryEntryPoints = 95;

struct DiscoveryState {
  // The host's thread only (the discovery commands run on it).
  int32_t unavailable, browseDone;
  // Cleared by the host's thread; read by the net-service threads, which
  // run while it is set.
  Flag runLoopActive;
  // The host's thread only: the discovery set-up and the discovery commands.
  char supportPath[260];
  CFOpaqueArray* knownServices;
  const CFOpaqueString* runLoopMode;
  int32_t readStreamEvents, writeStreamEvents;
  char* responseBuffer;
  int32_t responseCapacity, responseLength;
  const CFOpaqueTimeZone* timeZone;
  CFOpaqueDateFormatter* dateFormatter;
  int32_t browseRowCount;
  // Loaded and bound by the discovery set-up on the host's thread; the
  // entry points (addresses, typed where they are called) are constant once
  // bound.
  plat::ModuleHandle coreFoundationModule;
  plat::ModuleHandle cfNetworkModule;
  void* entryPoints[kDiscoveryEntryPoints];
};

}  // namespace frame
