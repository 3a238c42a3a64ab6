// Channels: one OpenSSL object per connection, its handshakes and its
// encrypted I/O. Every OpenSSL call here is non-blocking and made under the
// channel's lock; the waits for the socket are made with the lock released.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>

#include "platform/socket_wait.h"
#include "platform/threads.h"
#include "tls/engine_internal.h"

namespace tls {

int32_t ClassifyTlsResult(SSL* ssl, int result, bool eofIsClean) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_NONE:
      return kTlsDone;
    case SSL_ERROR_SSL:
      return kTlsProtocolError;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return kTlsWantsIo;
    case SSL_ERROR_WANT_X509_LOOKUP:
      return kTlsX509Lookup;
    case SSL_ERROR_SYSCALL:
      // The peer closed the TCP connection between records.
      if (eofIsClean && SSL_want_read(ssl) && std::strcmp(SSL_rstate_string(ssl), "RH") == 0) return kTlsDone;
      return kTlsProtocolError;
    case SSL_ERROR_ZERO_RETURN:
      return kTlsDone;
    case SSL_ERROR_WANT_CONNECT:
      return kTlsNotConnected;
    default:
      return kTlsDone;
  }
}

Channel* NewChannel(Context* context, plat::SocketHandle socket) {
  if (!context) return nullptr;
  if (plat::SetNonBlocking(socket, true) != 0) return nullptr;
  SSL* ssl = SSL_new(context->ctx);
  if (!ssl) return nullptr;
  BIO* bio = NewSocketBio(socket);
  if (!bio) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_bio(ssl, bio, bio);  // the object owns the BIO from here
  // A write that could not finish without waiting is finished by another
  // thread, from the same bytes locked anew: their address may differ.
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  auto* channel = new (std::nothrow) Channel;
  if (!channel) {
    SSL_free(ssl);
    return nullptr;
  }
  {
    plat::ScopedLock guard(channel->lock);
    channel->ssl = ssl;
  }
  channel->socket = socket;
  return channel;
}

void CloseChannel(Channel* channel) {
  if (!channel) return;
  {
    plat::ScopedLock guard(channel->lock);
    // With both flags set the shutdown sends no close alert and waits for
    // none.
    SSL_set_shutdown(channel->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    (void)SSL_shutdown(channel->ssl);
  }
  FreeChannel(channel);
}

void FreeChannel(Channel* channel) {
  if (!channel) return;
  {
    plat::ScopedLock guard(channel->lock);
    SSL_free(channel->ssl);
    channel->ssl = nullptr;
  }
  delete channel;
}

namespace {

using Call = int (*)(SSL*, void*, int);

// What one non-blocking step left to do.
enum class Step { Finished, WaitRead, WaitWrite };

struct StepResult {
  Step step;
  int result;    // OpenSSL's result of the call
  int32_t code;  // its classification when finished
};

// Runs `operation` once under the lock and classifies its result.
template <typename Operation>
StepResult RunStep(Channel* channel, bool eofIsClean, Operation operation) {
  plat::ScopedLock guard(channel->lock);
  ERR_clear_error();
  const int result = operation(channel->ssl);
  if (result > 0) return {Step::Finished, result, kTlsDone};
  const int error = SSL_get_error(channel->ssl, result);
  if (error == SSL_ERROR_WANT_READ) return {Step::WaitRead, result, kTlsWantsIo};
  if (error == SSL_ERROR_WANT_WRITE) return {Step::WaitWrite, result, kTlsWantsIo};
  return {Step::Finished, result, ClassifyTlsResult(channel->ssl, result, eofIsClean)};
}

enum class WaitEnd { Ready, TimedOut, Broken };

WaitEnd WaitFor(Channel* channel, Step step, uint32_t timeoutMs) {
  const auto readiness = step == Step::WaitRead ? plat::SocketReadiness::Readable : plat::SocketReadiness::Writable;
  if (plat::WaitForSocketReady(channel->socket, readiness, timeoutMs) == 0) return WaitEnd::Ready;
  return plat::LastSocketError() == plat::kTimedOut ? WaitEnd::TimedOut : WaitEnd::Broken;
}

// The socket's own time-out for a direction; 0 (none) when it cannot be
// read, as for a socket that never had one.
uint32_t SocketTimeout(plat::SocketHandle socket, plat::SocketOption option) {
  int32_t value = 0;
  if (plat::GetSocketOption(socket, option, &value) != 0 || value < 0) return 0;
  return static_cast<uint32_t>(value);
}

// Repeats `operation` until it finishes, waiting for the socket between
// tries. Each wait is bounded by `timeoutMs` (0 = none) and, when
// `totalMs` is not 0, all of them together by `totalMs` from the first
// try, so a peer that keeps every single wait short cannot stretch the
// whole. The result is OpenSSL's last result and its code; a wait that runs
// out gives kTlsWantsIo, a broken one kTlsProtocolError.
template <typename Operation>
StepResult RunToEnd(Channel* channel, bool eofIsClean, uint32_t timeoutMs, bool* timedOut, Operation operation,
                    uint32_t totalMs = 0) {
  if (timedOut) *timedOut = false;
  const uint32_t started = plat::TickCount();
  for (;;) {
    StepResult step = RunStep(channel, eofIsClean, operation);
    if (step.step == Step::Finished) return step;
    uint32_t waitMs = timeoutMs;
    if (totalMs != 0) {
      // Unsigned difference: right across the tick count's wrap.
      const uint32_t elapsed = plat::TickCount() - started;
      const uint32_t left = elapsed < totalMs ? totalMs - elapsed : 0;
      if (left == 0) {
        if (timedOut) *timedOut = true;
        return {Step::Finished, -1, kTlsWantsIo};
      }
      if (waitMs == 0 || left < waitMs) waitMs = left;
    }
    switch (WaitFor(channel, step.step, waitMs)) {
      case WaitEnd::Ready:
        continue;
      case WaitEnd::TimedOut:
        if (timedOut) *timedOut = true;
        return {Step::Finished, -1, kTlsWantsIo};
      case WaitEnd::Broken:
        return {Step::Finished, -1, kTlsProtocolError};
    }
  }
}

std::string HandshakeReason(Channel* channel) {
  std::string reason;
  {
    plat::ScopedLock guard(channel->lock);
    const long verify = SSL_get_verify_result(channel->ssl);
    if (verify != X509_V_OK)
      reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  std::string queued = LastFailureReason();
  if (!queued.empty()) reason += (reason.empty() ? "" : "; ") + queued;
  if (reason.empty()) reason = "the peer ended the handshake";
  return reason;
}

}  // namespace

HandshakeOutcome ClientHandshake(Channel* channel, uint32_t timeoutMs, std::string* reason) {
  bool timedOut = false;
  StepResult end = RunToEnd(channel, false, timeoutMs, &timedOut, [](SSL* ssl) { return SSL_connect(ssl); });
  if (end.result == 1) return HandshakeOutcome::Established;
  if (reason) *reason = timedOut ? "the server did not complete the handshake in time" : HandshakeReason(channel);
  return timedOut ? HandshakeOutcome::TimedOut : HandshakeOutcome::Failed;
}

int32_t ServerHandshake(Channel* channel, uint32_t timeoutMs, uint32_t totalMs, std::string* reason) {
  bool timedOut = false;
  StepResult end = RunToEnd(
      channel, true, timeoutMs, &timedOut, [](SSL* ssl) { return SSL_accept(ssl); }, totalMs);
  if (timedOut) {
    if (reason) *reason = "the client did not complete the handshake in time";
    return end.code;
  }
  if (end.result == 1) return kTlsDone;
  if (end.code != kTlsDone && reason) *reason = HandshakeReason(channel);
  return end.code;
}

namespace {

// A read or a peek: `receive` is SSL_read or SSL_peek.
int32_t Receive(Channel* channel, void* buffer, int32_t max, int32_t* code, int (*receive)(SSL*, void*, int)) {
  if (!channel) {
    *code = kTlsNotConnected;
    return 0;
  }
  if (max <= 0) {
    *code = kTlsDone;
    return 0;
  }
  // As a blocking receive, the socket's time-out bounds the whole call,
  // also when the record comes in many pieces.
  const uint32_t timeoutMs = SocketTimeout(channel->socket, plat::SocketOption::ReceiveTimeout);
  StepResult end = RunToEnd(
      channel, false, timeoutMs, nullptr, [buffer, max, receive](SSL* ssl) { return receive(ssl, buffer, max); },
      timeoutMs);
  *code = end.result > 0 ? kTlsDone : end.code;
  return end.result > 0 ? end.result : 0;
}

}  // namespace

int32_t Read(Channel* channel, void* buffer, int32_t max, int32_t* code) {
  return Receive(channel, buffer, max, code, SSL_read);
}

int32_t Peek(Channel* channel, void* buffer, int32_t max, int32_t* code) {
  return Receive(channel, buffer, max, code, SSL_peek);
}

int32_t Write(Channel* channel, const void* bytes, int32_t length, int32_t* code) {
  if (!channel) {
    *code = kTlsNotConnected;
    return 0;
  }
  *code = kTlsDone;
  if (length <= 0) return 0;
  const uint32_t timeoutMs = SocketTimeout(channel->socket, plat::SocketOption::SendTimeout);
  // OpenSSL writes a whole buffer (no partial-write mode) and is retried
  // with the same arguments after a wait, as it requires.
  StepResult end =
      RunToEnd(channel, false, timeoutMs, nullptr, [bytes, length](SSL* ssl) { return SSL_write(ssl, bytes, length); });
  if (end.result > 0) return end.result;
  *code = end.code;
  return 0;
}

int32_t TryWrite(Channel* channel, const void* bytes, int32_t length, int32_t* code) {
  if (!channel) {
    *code = kTlsNotConnected;
    return 0;
  }
  *code = kTlsDone;
  if (length <= 0) return 0;
  const StepResult step = RunStep(channel, false, [bytes, length](SSL* ssl) { return SSL_write(ssl, bytes, length); });
  if (step.step == Step::Finished && step.result > 0) return step.result;
  *code = step.step == Step::Finished ? step.code : kTlsWantsIo;
  return 0;
}

}  // namespace tls
