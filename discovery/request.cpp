// TCP.NetServiceRequest: one request to a service found by browsing, and
// everything the service answers until it closes the connection or the
// time-out passes. The whole exchange runs on the host's thread, driven by
// its run loop in the library's private mode; the stream callbacks run
// inside those runs, so the response buffer needs no lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "discovery/binding.h"
#include "discovery/commands.h"
#include "discovery/services.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/blocks.h"
#include "platform/sockets.h"

namespace discovery {

namespace {

using namespace frame;

constexpr int kDefaultTimeout = 120;
constexpr int kMaxTimeout = 600;
constexpr CFTimeInterval kResolveTimeout = 4;
constexpr CFTimeInterval kOpenSlice = 0.5;
constexpr CFTimeInterval kExchangeSlice = 2;
constexpr int16_t kBinaryType = 28;
// The response buffer: its first size, the free room kept before a read,
// and the largest it grows to (the terminating zero included).
constexpr int32_t kFirstResponseCapacity = 32000;
constexpr int32_t kResponseRoom = 8192;
constexpr int32_t kMaxResponseCapacity = 256 * 1024 * 1024;
// The time-out passed before the exchange could be made.
constexpr ReturnCode kTimedOut = kNoDnsAnswer;

// Set by the read callback when the response outgrew kMaxResponseCapacity
// (or the buffer could not grow and is full); ends the exchange. Host's
// thread only.
bool responseTooLarge = false;

int32_t TimeoutSeconds(int count) {
  if (count < 4) return kDefaultTimeout;
  const auto seconds = static_cast<int16_t>(GetParamInt(ParamRef(4)) & 0xFFFF);
  if (seconds == 0) return 1;
  if (seconds < 0 || seconds > kMaxTimeout) return kMaxTimeout;
  return seconds;
}

// Parameter 1 truncated toward zero, its low 32 bits.
int32_t ServiceId() {
  const double number = GetParamNumber(ParamRef(1));
  if (!std::isfinite(number)) return 0;
  const double low = std::fmod(std::trunc(number), 4294967296.0);
  const auto bits = static_cast<uint32_t>(static_cast<int64_t>(low < 0 ? low + 4294967296.0 : low));
  return static_cast<int32_t>(bits);
}

// The request: binary when the host describes the variable as binary,
// else text turned into bytes.
ReturnCode ReadDataBlock(int16_t ref, ParamData* data) {
  const std::optional<VariableInfo> info = DescribeVariable(ref);
  const bool binary = info && info->type == kBinaryType;
  return ReadParamBytes(ref, binary ? ValueKind::Binary : ValueKind::Text, data);
}

bool Grow(SharedState* state) {
  if (state->discovery.responseCapacity >= kMaxResponseCapacity) return false;
  // Doubling keeps a large answer linear in its size.
  const int32_t capacity = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(state->discovery.responseCapacity) * 2, kMaxResponseCapacity));
  auto* grown = static_cast<char*>(plat::AllocFixed(static_cast<size_t>(capacity)));
  if (!grown) return false;
  std::memcpy(grown, state->discovery.responseBuffer, static_cast<size_t>(state->discovery.responseLength) + 1);
  plat::FreeFixed(state->discovery.responseBuffer);
  state->discovery.responseBuffer = grown;
  state->discovery.responseCapacity = capacity;
  return true;
}

void ResponseCallback(CFReadStreamRef stream, CFStreamEventType event, void* info) {
  if (event != kCFStreamEventHasBytesAvailable) return;
  auto* state = static_cast<SharedState*>(info);
  if (state->discovery.responseCapacity - state->discovery.responseLength < kResponseRoom) (void)Grow(state);
  const CFIndex room = state->discovery.responseCapacity - state->discovery.responseLength - 1;
  if (room <= 0) {
    // Full at its largest: the answer is refused as a whole rather than
    // cut.
    responseTooLarge = true;
    return;
  }
  const CFIndex got = Cf().CFReadStreamRead(
      stream, reinterpret_cast<UInt8*>(state->discovery.responseBuffer + state->discovery.responseLength), room);
  if (got > 0) state->discovery.responseLength += static_cast<int32_t>(got);
  state->discovery.responseBuffer[state->discovery.responseLength] = 0;
}

void WriteCallback(CFWriteStreamRef, CFStreamEventType, void*) {}

// The error of a stream that failed, as the command's return value: its
// number's low 16 bits; a failure without a number is 8.
ReturnCode StreamFailure(CFStreamError error) {
  const auto code = static_cast<int16_t>(error.error & 0xFFFF);
  return code == 0 ? kNoSuchRecord : static_cast<ReturnCode>(code);
}

// The streams of one exchange and what was done to them; the destructor
// undoes it in order: unschedule, close, release.
struct Exchange {
  CFReadStreamRef read = nullptr;
  CFWriteStreamRef write = nullptr;
  CFRunLoopRef loop = nullptr;
  CFStringRef mode = nullptr;
  bool readScheduled = false, writeScheduled = false, opened = false;

  ~Exchange() {
    const DiscoveryEntryPoints& cf = Cf();
    if (readScheduled) cf.CFReadStreamUnscheduleFromRunLoop(read, loop, mode);
    if (writeScheduled) cf.CFWriteStreamUnscheduleFromRunLoop(write, loop, mode);
    if (opened) {
      cf.CFWriteStreamClose(write);
      cf.CFReadStreamClose(read);
    }
    if (loop) cf.CFRelease(loop);
    if (read) cf.CFRelease(read);
    if (write) cf.CFRelease(write);
  }
};

// The status that decides the wait: the read stream's, and once it is
// open, the write stream's.
CFStreamStatus PairStatus(const Exchange& exchange, bool* fromWrite) {
  const DiscoveryEntryPoints& cf = Cf();
  CFStreamStatus status = cf.CFReadStreamGetStatus(exchange.read);
  *fromWrite = false;
  if (status == kCFStreamStatusOpen) {
    status = cf.CFWriteStreamGetStatus(exchange.write);
    *fromWrite = true;
  }
  return status;
}

// Makes the pair of streams to the service: to its first IPv4 address when
// the resolve gives one, otherwise to the service itself.
void MakeStreams(CFNetServiceRef service, Exchange* exchange) {
  const DiscoveryEntryPoints& cf = Cf();
  CFHostRef host = nullptr;
  SInt32 port = 0;
  CFStreamError error{};
  if (cf.CFNetServiceSetClient(service, nullptr, nullptr) &&
      cf.CFNetServiceResolveWithTimeout(service, kResolveTimeout, &error)) {
    if (CFArrayRef addressing = cf.CFNetServiceGetAddressing(service)) {
      const CFIndex count = cf.CFArrayGetCount(addressing);
      for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef entry = cf.CFArrayGetValueAtIndex(addressing, i);
        if (!entry || cf.CFGetTypeID(entry) != cf.CFDataGetTypeID()) continue;
        auto data = static_cast<CFDataRef>(entry);
        plat::SocketAddress address;
        if (cf.CFDataGetLength(data) < static_cast<CFIndex>(sizeof address)) continue;
        std::memcpy(&address, cf.CFDataGetBytePtr(data), sizeof address);
        if (address.family != 2) continue;
        if (address.port != 0 && address.address != 0) {
          host = cf.CFHostCreateWithAddress(nullptr, data);
          port = plat::PortOf(address);
        }
        break;
      }
    }
  }
  if (host) {
    cf.CFStreamCreatePairWithSocketToCFHost(nullptr, host, port, &exchange->read, &exchange->write);
    cf.CFRelease(host);
  } else {
    cf.CFStreamCreatePairWithSocketToNetService(nullptr, service, &exchange->read, &exchange->write);
  }
}

// Writes the whole request before the deadline; runs the loop only while
// the stream cannot take more. kDone, 9 when the time ran out, or the
// stream's error when a write failed.
ReturnCode WriteRequest(const Exchange& exchange, const uint8_t* bytes, size_t length, CFAbsoluteTime deadline) {
  const DiscoveryEntryPoints& cf = Cf();
  while (length > 0) {
    const CFAbsoluteTime now = cf.CFAbsoluteTimeGetCurrent();
    if (now >= deadline) return kTimedOut;
    if (!cf.CFWriteStreamCanAcceptBytes(exchange.write)) {
      if (cf.CFWriteStreamGetStatus(exchange.write) == kCFStreamStatusError)
        return StreamFailure(cf.CFWriteStreamGetError(exchange.write));
      (void)cf.CFRunLoopRunInMode(exchange.mode, std::min(kExchangeSlice, deadline - now), true);
      continue;
    }
    const CFIndex written = cf.CFWriteStreamWrite(exchange.write, bytes, static_cast<CFIndex>(length));
    if (written <= 0) {
      const CFStreamError error = cf.CFWriteStreamGetError(exchange.write);
      return StreamFailure(error);
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return kDone;
}

ReturnCode RunExchange(SharedState* state, CFNetServiceRef service, const uint8_t* request, size_t length,
                       int32_t timeout) {
  const DiscoveryEntryPoints& cf = Cf();
  Exchange exchange;
  exchange.mode = state->discovery.runLoopMode;
  MakeStreams(service, &exchange);
  if (!exchange.read || !exchange.write) return kNoSuchRecord;
  exchange.loop = cf.CFRunLoopGetCurrent();
  cf.CFRetain(exchange.loop);
  bool ready =
      cf.CFReadStreamSetProperty(exchange.read, cf.kCFStreamPropertyShouldCloseNativeSocket(), cf.kCFBooleanTrue());
  CFStreamClientContext context{0, state, nullptr, nullptr, nullptr};
  const bool writeClient = cf.CFWriteStreamSetClient(
      exchange.write, static_cast<CFOptionFlags>(state->discovery.writeStreamEvents), WriteCallback, &context);
  if (writeClient) {
    cf.CFWriteStreamScheduleWithRunLoop(exchange.write, exchange.loop, exchange.mode);
    exchange.writeScheduled = true;
  }
  const bool readClient = cf.CFReadStreamSetClient(
      exchange.read, static_cast<CFOptionFlags>(state->discovery.readStreamEvents), ResponseCallback, &context);
  if (readClient) {
    cf.CFReadStreamScheduleWithRunLoop(exchange.read, exchange.loop, exchange.mode);
    exchange.readScheduled = true;
  }
  if (!ready || !writeClient || !readClient) return kNoSuchRecord;
  const bool writeOpened = cf.CFWriteStreamOpen(exchange.write);
  const bool readOpened = writeOpened && cf.CFReadStreamOpen(exchange.read);
  exchange.opened = writeOpened;
  if (!readOpened) return kNoSuchRecord;

  const CFAbsoluteTime deadline = cf.CFAbsoluteTimeGetCurrent() + timeout;
  bool fromWrite = false;
  CFStreamStatus status = PairStatus(exchange, &fromWrite);
  while (status != kCFStreamStatusOpen && status != kCFStreamStatusError) {
    const CFAbsoluteTime now = cf.CFAbsoluteTimeGetCurrent();
    if (now >= deadline) break;
    (void)cf.CFRunLoopRunInMode(exchange.mode, std::min(kOpenSlice, deadline - now), true);
    status = PairStatus(exchange, &fromWrite);
  }
  if (status == kCFStreamStatusError)
    return StreamFailure(fromWrite ? cf.CFWriteStreamGetError(exchange.write) : cf.CFReadStreamGetError(exchange.read));
  if (status != kCFStreamStatusOpen) return kTimedOut;

  if (ReturnCode written = WriteRequest(exchange, request, length, deadline)) return written;
  for (;;) {
    const CFStreamStatus reading = cf.CFReadStreamGetStatus(exchange.read);
    if (reading == kCFStreamStatusAtEnd || reading == kCFStreamStatusClosed) break;
    if (reading == kCFStreamStatusError) return StreamFailure(cf.CFReadStreamGetError(exchange.read));
    if (responseTooLarge) return kNoMemory;
    const CFAbsoluteTime now = cf.CFAbsoluteTimeGetCurrent();
    if (now >= deadline) break;
    (void)cf.CFRunLoopRunInMode(exchange.mode, std::min(kExchangeSlice, deadline - now), true);
  }
  if (responseTooLarge) return kNoMemory;
  SetParamText(ParamRef(3), state->discovery.responseBuffer);
  return kDone;
}

}  // namespace

ReturnCode NetServiceRequestCommand() {
  const int count = GetParamCount();
  if (count < 3) return kBadParameter;
  const int32_t timeout = TimeoutSeconds(count);
  const int32_t id = ServiceId();
  if (id == 0) return kBadParameter;
  // An id that no browse handed out names nothing.
  CFNetServiceRef service = FindService(id);
  if (!service) return kNoSuchRecord;
  ParamData request;
  if (ReturnCode read = ReadDataBlock(ParamRef(2), &request)) return read == kBadParameter ? kBadParameter : kNoMemory;
  if (request.length == 0) return kBadParameter;

  SharedState* state = sharedState.load();
  plat::FreeFixed(state->discovery.responseBuffer);
  state->discovery.responseBuffer = nullptr;
  state->discovery.responseLength = 0;
  state->discovery.responseCapacity = 0;
  state->discovery.responseBuffer = static_cast<char*>(plat::AllocFixed(kFirstResponseCapacity));
  if (!state->discovery.responseBuffer) return kNoMemory;
  state->discovery.responseCapacity = kFirstResponseCapacity;
  responseTooLarge = false;

  BlockLock lock(request.block);
  const ReturnCode result = RunExchange(state, service, lock.data(), request.length, timeout);
  if (result == kNoMemory && responseTooLarge && state->loggingOn.load(std::memory_order_relaxed))
    ShowErrorBox("The response is larger than 256 MB in TCP.NetServiceRequest.");
  return result;
}

}  // namespace discovery
