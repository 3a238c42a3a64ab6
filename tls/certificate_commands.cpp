// The certificate and key commands: a certificate or a private key, from a
// file or from a host field, into a session's context (for its later
// connections) or into one connection's TLS object.
#include <cstring>

#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "tls/commands.h"
#include "tls/session_tls.h"

namespace tls {

namespace {

using namespace frame;

constexpr int kPathMax = 255;

enum class What { Certificate, Key };

// What a command loads into; `session` is set for a session target, whose
// flags the command updates.
struct Resolved {
  Target target;
  Session* session = nullptr;
};

// The target of parameter 1: 8 for an id that names no record, 15 for a
// session (or a connection's session) without a context or a session that
// listens, 3 for a
// connection without a TLS object (or, for a certificate file, one that is
// not secure).
ReturnCode ResolveTarget(uint32_t id, bool needsSecure, Resolved* resolved) {
  ResolvedRecord record = ResolveRecordId(sharedState.load(), id);
  if (record.session) {
    if (!record.session->tls.context) return kWrongSessionKind;
    // The receive threads of a listening session make their connections
    // from the context, and a failed load would drop tls.ready under them.
    if (record.session->isListening.load() || record.session->listenerRunning.load()) return kWrongSessionKind;
    resolved->target.context = record.session->tls.context;
    resolved->session = record.session;
    return kDone;
  }
  if (!record.connection) return kNoSuchRecord;
  Connection& connection = *record.connection;
  if (!connection.session || !connection.session->tls.context) return kWrongSessionKind;
  if (!connection.tls.channel || (needsSecure && !connection.tls.secure.load())) return kBadParameter;
  resolved->target.channel = connection.tls.channel;
  return kDone;
}

// Parameter 2 as a path, whole: a longer one would be cut to another
// file's name, and a NUL inside one would cut it the same way.
ReturnCode ReadPath(char* path) {
  const int16_t ref = ParamRef(2);
  const int32_t length = GetParamTextLength(ref);
  if (length <= 0 || length > kPathMax) return kBadParameter;
  GetParamText(ref, kPathMax, path);
  return std::strlen(path) == static_cast<size_t>(length) ? kDone : kBadParameter;
}

// A session target's flag for `what` becomes the outcome, and tls.ready
// follows.
ReturnCode Finish(const Resolved& resolved, What what, bool loaded) {
  if (Session* session = resolved.session) {
    (what == What::Certificate ? session->tls.certificateLoaded : session->tls.keyLoaded) = loaded ? 1 : 0;
    RecomputeReady(*session);
  }
  return loaded ? kDone : kFileOrLoadFailed;
}

// The flags after parameter 2: typeIsText? selects DER, keyIsRSA? an
// RSA-only key load.
Encoding EncodingFlag(int count) { return count >= 3 && GetParamInt(ParamRef(3)) != 0 ? Encoding::Der : Encoding::Pem; }
bool RsaFlag(int count) { return count >= 4 && GetParamInt(ParamRef(4)) != 0; }

ReturnCode LoadFromFile(What what) {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  const uint32_t id = static_cast<uint32_t>(GetParamInt(ParamRef(1)));
  if (id == 0) return kNoSuchRecord;
  char path[kPathMax + 1];
  if (ReturnCode read = ReadPath(path); read != kDone) return read;
  const Encoding encoding = EncodingFlag(count);
  const bool rsaOnly = what == What::Key && RsaFlag(count);
  Resolved resolved;
  if (ReturnCode found = ResolveTarget(id, what == What::Certificate, &resolved); found != kDone) return found;
  const bool loaded = what == What::Certificate ? LoadCertificateFile(resolved.target, path, encoding)
                                                : LoadKeyFile(resolved.target, path, encoding, rsaOnly);
  return Finish(resolved, what, loaded);
}

ReturnCode LoadFromField(What what) {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  const uint32_t id = static_cast<uint32_t>(GetParamInt(ParamRef(1)));
  if (id == 0) return kNoSuchRecord;
  const Encoding encoding = EncodingFlag(count);
  const bool rsaOnly = what == What::Key && RsaFlag(count);
  ParamData data;
  // No block at all, whether the conversion or the host could not get the
  // memory, is a value that cannot be had.
  if (GetParamData(ParamRef(2), &data) != kDone || !data.block) {
    SharedState* state = sharedState.load();
    if (state && state->loggingOn.load())
      ShowErrorBox(what == What::Certificate
                       ? "Couldn't allocate memory needed for SSL certificate data TCP.AddSSLCertField."
                       : "Couldn't allocate memory needed for SSL key data TCP.AddSSLKeyField.");
    return kNoMemory;
  }
  if (data.length == 0) return kBadParameter;
  Resolved resolved;
  if (ReturnCode found = ResolveTarget(id, false, &resolved); found != kDone) return found;
  BlockLock lock(data.block);
  const bool loaded = what == What::Certificate
                          ? LoadCertificateData(resolved.target, lock.data(), data.length, encoding)
                          : LoadKeyData(resolved.target, lock.data(), data.length, encoding, rsaOnly);
  return Finish(resolved, what, loaded);
}

}  // namespace

ReturnCode AddSslCertFileCommand() { return LoadFromFile(What::Certificate); }
ReturnCode AddSslKeyFileCommand() { return LoadFromFile(What::Key); }
ReturnCode AddSslCertFieldCommand() { return LoadFromField(What::Certificate); }
ReturnCode AddSslKeyFieldCommand() { return LoadFromField(What::Key); }

// There are no identity certificates in this build: whatever is passed.
ReturnCode SetIdentityCertCommand() { return kWrongSessionKind; }

// Has no function in this build: reads nothing and leaves the return value
// as the host set it.
ReturnCode GetCertInfoCommand() { return kReturnValueAsSet; }

}  // namespace tls
