// Socket streams: a read and a write stream over one TCP connection. The
// connection is made when the first of the two opens; both then report
// "open completed" (or the error) to their clients. Bytes-available and
// can-accept-bytes are reported once and again only after the client has
// read or written, so an idle connection does not spin a run loop.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

namespace {

class Stream;

// What the two halves share. Guarded by mu.
struct Connection {
  enum class Phase { Idle, Resolving, Connecting, Connected, Failed };
  std::mutex mu;
  Phase phase = Phase::Idle;
  int fd = -1;
  bool ownsFd = true;
  CFStreamError error{0, 0};
  ConnectTarget target;
  Stream* halves[2] = {nullptr, nullptr};  // weak; each half clears itself
  bool closed[2] = {false, false};

  ~Connection() {
    if (fd >= 0 && ownsFd) close(fd);
  }
};

class Stream final : public Object, public SourceClient {
 public:
  Stream(std::shared_ptr<Connection> connection, bool reader)
      : Object(reader ? kTypeReadStream : kTypeWriteStream), connection_(std::move(connection)), reader_(reader) {
    source_ = Ref<ClientSource>(new ClientSource(this));
    std::lock_guard<std::mutex> lock(connection_->mu);
    connection_->halves[reader_ ? 0 : 1] = this;
  }

  ~Stream() override {
    Close();
    source_->Disconnect();
    source_->RemoveFromAllLoops();
    ReleaseClient();
    for (auto& [key, value] : properties_) value->Release();
    std::lock_guard<std::mutex> lock(connection_->mu);
    connection_->halves[reader_ ? 0 : 1] = nullptr;
  }

  Object* SourceObject() override { return this; }

  void SourcePrepare(int* descriptor, short* events) override {
    std::lock_guard<std::mutex> lock(connection_->mu);
    *descriptor = -1;
    *events = 0;
    if (connection_->fd < 0) return;
    if (status_ == kCFStreamStatusOpening && connection_->phase == Connection::Phase::Connecting) {
      *descriptor = connection_->fd;
      *events = POLLOUT;
    } else if (status_ == kCFStreamStatusOpen && armed_) {
      CFOptionFlags wanted = reader_ ? kCFStreamEventHasBytesAvailable : kCFStreamEventCanAcceptBytes;
      if ((clientEvents_ & wanted) != 0 && callback_ != nullptr) {
        *descriptor = connection_->fd;
        *events = reader_ ? POLLIN : POLLOUT;
      }
    }
  }

  bool SourcePerform(short readyEvents) override {
    void* callback;
    void* info;
    CFOptionFlags events;
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      if (readyEvents != 0) {
        if (status_ == kCFStreamStatusOpening) {
          ProgressLocked(true);
        } else if (status_ == kCFStreamStatusOpen && armed_) {
          pending_ |= reader_ ? kCFStreamEventHasBytesAvailable : kCFStreamEventCanAcceptBytes;
          armed_ = false;
        }
      }
      events = pending_ & clientEvents_;
      pending_ = 0;
      callback = callback_;
      info = context_.info;
    }
    if (events == 0 || callback == nullptr) return false;
    for (CFOptionFlags event :
         {kCFStreamEventOpenCompleted, kCFStreamEventHasBytesAvailable, kCFStreamEventCanAcceptBytes,
          kCFStreamEventErrorOccurred, kCFStreamEventEndEncountered}) {
      if ((events & event) == 0) continue;
      {
        // The client may have been removed, or the stream closed, by the
        // previous callout.
        std::lock_guard<std::mutex> lock(connection_->mu);
        if (callback_ == nullptr || status_ == kCFStreamStatusClosed) break;
        callback = callback_;
        info = context_.info;
      }
      if (reader_)
        reinterpret_cast<CFReadStreamClientCallBack>(callback)(Self<CFReadStreamRef>(), event, info);
      else
        reinterpret_cast<CFWriteStreamClientCallBack>(callback)(Self<CFWriteStreamRef>(), event, info);
    }
    return true;
  }

  template <class R>
  R Self() {
    return reinterpret_cast<R>(static_cast<Object*>(this));
  }

  bool SetClient(CFOptionFlags events, void* callback, const CFStreamClientContext* context) {
    CFStreamClientContext old{};
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      old = context_;
      context_ = CFStreamClientContext{};
      if (callback != nullptr && context != nullptr) {
        context_ = *context;
        if (context_.retain != nullptr && context_.info != nullptr) context_.info = context_.retain(context_.info);
      }
      callback_ = callback;
      clientEvents_ = callback != nullptr ? events : 0;
    }
    if (old.release != nullptr && old.info != nullptr) old.release(old.info);
    source_->WakeLoops();
    if (callback != nullptr) source_->Signal();  // events already pending reach the new client
    return true;
  }

  void Schedule(RunLoop* loop, const String* mode) {
    if (loop != nullptr && mode != nullptr) loop->Add(source_.get(), mode);
    source_->Signal();
  }
  void Unschedule(RunLoop* loop, const String* mode) {
    if (loop != nullptr && mode != nullptr) loop->Remove(source_.get(), mode);
  }

  bool Open() {
    std::unique_lock<std::mutex> lock(connection_->mu);
    if (status_ != kCFStreamStatusNotOpen) return false;
    status_ = kCFStreamStatusOpening;
    if (connection_->phase == Connection::Phase::Idle) {
      connection_->phase = Connection::Phase::Resolving;
      ConnectTarget target = connection_->target;
      lock.unlock();
      sockaddr_storage address{};
      socklen_t length = 0;
      CFStreamError error{kCFStreamErrorDomainNetServices, kCFNetServicesErrorNotFound};
      bool found = target && target(&address, &length, &error);
      int fd = -1;
      if (found) {
        fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
          found = false;
          error = CFStreamError{kCFStreamErrorDomainPOSIX, errno};
        } else if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
          error = CFStreamError{kCFStreamErrorDomainPOSIX, errno};
          close(fd);
          fd = -1;
          found = false;
        }
      }
      lock.lock();
      if (found) {
        connection_->fd = fd;
        connection_->phase = Connection::Phase::Connecting;
      } else {
        connection_->phase = Connection::Phase::Failed;
        connection_->error = error;
      }
    }
    ProgressLocked(false);
    return true;
  }

  CFStreamStatus Status() {
    std::lock_guard<std::mutex> lock(connection_->mu);
    if (status_ == kCFStreamStatusOpening) ProgressLocked(false);
    return status_;
  }

  CFStreamError Error() {
    std::lock_guard<std::mutex> lock(connection_->mu);
    return status_ == kCFStreamStatusError ? error_ : CFStreamError{0, 0};
  }

  CFIndex Read(UInt8* buffer, CFIndex maximum) {
    if (!reader_ || buffer == nullptr || maximum < 0) return -1;
    int fd;
    CFStreamStatus status = kCFStreamStatusNotOpen;
    if (!WaitOpen(&fd, &status)) return status == kCFStreamStatusAtEnd ? 0 : -1;
    if (maximum == 0) return 0;
    ssize_t n;
    for (;;) {
      n = recv(fd, buffer, static_cast<size_t>(maximum), 0);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      pollfd wait{fd, POLLIN, 0};
      poll(&wait, 1, -1);
    }
    int savedErrno = errno;
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      if (n > 0) {
        armed_ = true;
      } else if (n == 0) {
        status_ = kCFStreamStatusAtEnd;
        pending_ |= kCFStreamEventEndEncountered;
      } else {
        FailLocked(CFStreamError{kCFStreamErrorDomainPOSIX, savedErrno});
      }
    }
    if (n > 0)
      source_->WakeLoops();
    else
      source_->Signal();
    return n;
  }

  CFIndex Write(const UInt8* bytes, CFIndex length) {
    if (reader_ || (bytes == nullptr && length > 0) || length < 0) return -1;
    int fd;
    CFStreamStatus status = kCFStreamStatusNotOpen;
    if (!WaitOpen(&fd, &status)) return -1;
    if (length == 0) return 0;
    ssize_t n;
    for (;;) {
      n = send(fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      pollfd wait{fd, POLLOUT, 0};
      poll(&wait, 1, -1);
    }
    int savedErrno = errno;
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      if (n >= 0)
        armed_ = true;
      else
        FailLocked(CFStreamError{kCFStreamErrorDomainPOSIX, savedErrno});
    }
    if (n >= 0)
      source_->WakeLoops();
    else
      source_->Signal();
    return n;
  }

  bool CanAcceptBytes() {
    std::unique_lock<std::mutex> lock(connection_->mu);
    if (status_ == kCFStreamStatusOpening) ProgressLocked(false);
    if (status_ != kCFStreamStatusOpen) return false;
    pollfd wait{connection_->fd, POLLOUT, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & POLLOUT) != 0;
  }

  bool HasBytesAvailable() {
    std::unique_lock<std::mutex> lock(connection_->mu);
    if (status_ == kCFStreamStatusOpening) ProgressLocked(false);
    if (status_ != kCFStreamStatusOpen) return false;
    pollfd wait{connection_->fd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & (POLLIN | POLLHUP)) != 0;
  }

  void Close() {
    int toClose = -1;
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      if (status_ == kCFStreamStatusClosed) return;
      bool wasOpened = status_ != kCFStreamStatusNotOpen;
      status_ = kCFStreamStatusClosed;
      pending_ = 0;
      int self = reader_ ? 0 : 1;
      connection_->closed[self] = true;
      Stream* other = connection_->halves[1 - self];
      bool otherDone = connection_->closed[1 - self] || other == nullptr || other->status_ == kCFStreamStatusNotOpen;
      if (wasOpened && otherDone && connection_->ownsFd && connection_->fd >= 0) {
        toClose = connection_->fd;
        connection_->fd = -1;
      }
    }
    source_->RemoveFromAllLoops();
    if (toClose >= 0) close(toClose);
  }

  bool SetProperty(const String* name, Object* value) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> lock(connection_->mu);
    if (name->units() == u"kCFStreamPropertyShouldCloseNativeSocket") {
      connection_->ownsFd = value != nullptr && CFBooleanGetValue(reinterpret_cast<CFBooleanRef>(value));
    }
    for (auto& [key, old] : properties_) {
      if (key == name->units()) {
        if (value != nullptr) value->Retain();
        old->Release();
        old = value;
        return true;
      }
    }
    if (value != nullptr) {
      value->Retain();
      properties_.emplace_back(name->units(), value);
    }
    return true;
  }

  Object* CopyProperty(const String* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(connection_->mu);
    for (auto& [key, value] : properties_) {
      if (key == name->units() && value != nullptr) {
        value->Retain();
        return value;
      }
    }
    return nullptr;
  }

 private:
  // Blocks until the connection is made (a read or write before "open
  // completed" waits, as on a blocking socket). False when the stream is
  // not open afterwards.
  bool WaitOpen(int* fd, CFStreamStatus* status) {
    std::unique_lock<std::mutex> lock(connection_->mu);
    while (status_ == kCFStreamStatusOpening && connection_->phase == Connection::Phase::Connecting) {
      int waitFd = connection_->fd;
      lock.unlock();
      pollfd wait{waitFd, POLLOUT, 0};
      poll(&wait, 1, 1000);
      lock.lock();
      ProgressLocked(false);
    }
    *fd = connection_->fd;
    *status = status_;
    return status_ == kCFStreamStatusOpen && *fd >= 0;
  }

  // Moves a connecting connection on (a zero-wait look when not told that
  // the descriptor is ready) and the halves that wait for it.
  void ProgressLocked(bool ready) {
    Connection& c = *connection_;
    if (c.phase == Connection::Phase::Connecting) {
      bool done = ready;
      if (!done) {
        pollfd wait{c.fd, POLLOUT, 0};
        done = poll(&wait, 1, 0) == 1;
      }
      if (done) {
        int soError = 0;
        socklen_t length = sizeof soError;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError == 0) {
          c.phase = Connection::Phase::Connected;
        } else {
          c.phase = Connection::Phase::Failed;
          c.error = CFStreamError{kCFStreamErrorDomainPOSIX, soError};
        }
      }
    }
    for (Stream* half : c.halves) {
      if (half == nullptr || half->status_ != kCFStreamStatusOpening) continue;
      if (c.phase == Connection::Phase::Connected) {
        half->status_ = kCFStreamStatusOpen;
        half->armed_ = true;
        half->pending_ |= kCFStreamEventOpenCompleted;
        half->source_->Signal();
      } else if (c.phase == Connection::Phase::Failed) {
        half->FailLocked(c.error);
        half->source_->Signal();
      }
    }
  }

  void FailLocked(CFStreamError error) {
    status_ = kCFStreamStatusError;
    error_ = error;
    pending_ |= kCFStreamEventErrorOccurred;
  }

  void ReleaseClient() {
    CFStreamClientContext old{};
    {
      std::lock_guard<std::mutex> lock(connection_->mu);
      old = context_;
      context_ = CFStreamClientContext{};
      callback_ = nullptr;
    }
    if (old.release != nullptr && old.info != nullptr) old.release(old.info);
  }

  std::shared_ptr<Connection> connection_;
  const bool reader_;
  Ref<ClientSource> source_;
  // Guarded by connection_->mu.
  CFStreamStatus status_ = kCFStreamStatusNotOpen;
  CFStreamError error_{0, 0};
  CFOptionFlags pending_ = 0;
  bool armed_ = false;
  CFOptionFlags clientEvents_ = 0;
  void* callback_ = nullptr;
  CFStreamClientContext context_{};
  std::vector<std::pair<std::u16string, Object*>> properties_;
};

// The stream behind a reference, or null when it is null or not a stream of
// the kind its type names.
Stream* StreamOf(CFReadStreamRef ref) { return As<Stream>(ref, kTypeReadStream); }
Stream* StreamOf(CFWriteStreamRef ref) { return As<Stream>(ref, kTypeWriteStream); }
RunLoop* LoopOf(CFRunLoopRef ref) { return As<RunLoop>(ref, kTypeRunLoop); }
String* StringOf(CFStringRef ref) { return As<String>(ref, kTypeString); }

// The calls that read and write streams answer alike, for either kind of
// reference. A reference that is not a stream of its kind answers as a
// failed stream: false, null, the error status with no error number.
template <class StreamRef>
Boolean OpenStream(StreamRef ref) {
  Stream* s = StreamOf(ref);
  return s != nullptr && s->Open();
}
template <class StreamRef>
void CloseStream(StreamRef ref) {
  if (Stream* s = StreamOf(ref)) s->Close();
}
template <class StreamRef>
Boolean SetStreamProperty(StreamRef ref, CFStringRef name, CFTypeRef value) {
  Stream* s = StreamOf(ref);
  return s != nullptr && s->SetProperty(StringOf(name), ObjectOf(value));
}
template <class StreamRef>
CFTypeRef CopyStreamProperty(StreamRef ref, CFStringRef name) {
  Stream* s = StreamOf(ref);
  return s != nullptr ? static_cast<CFTypeRef>(s->CopyProperty(StringOf(name))) : nullptr;
}
template <class StreamRef, class ClientCallBack>
Boolean SetStreamClient(StreamRef ref, CFOptionFlags events, ClientCallBack callback, CFStreamClientContext* context) {
  Stream* s = StreamOf(ref);
  return s != nullptr && s->SetClient(events, reinterpret_cast<void*>(callback), context);
}
template <class StreamRef>
void ScheduleStream(StreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  if (Stream* s = StreamOf(ref)) s->Schedule(LoopOf(loop), StringOf(mode));
}
template <class StreamRef>
void UnscheduleStream(StreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  if (Stream* s = StreamOf(ref)) s->Unschedule(LoopOf(loop), StringOf(mode));
}
template <class StreamRef>
CFStreamStatus StreamStatus(StreamRef ref) {
  Stream* s = StreamOf(ref);
  return s != nullptr ? s->Status() : CFStreamStatus{kCFStreamStatusError};
}
template <class StreamRef>
CFStreamError StreamError(StreamRef ref) {
  Stream* s = StreamOf(ref);
  return s != nullptr ? s->Error() : CFStreamError{0, 0};
}

void MakePair(std::shared_ptr<Connection> connection, CFReadStreamRef* readStream, CFWriteStreamRef* writeStream) {
  if (readStream != nullptr)
    *readStream = reinterpret_cast<CFReadStreamRef>(static_cast<Object*>(new Stream(connection, true)));
  if (writeStream != nullptr)
    *writeStream = reinterpret_cast<CFWriteStreamRef>(static_cast<Object*>(new Stream(connection, false)));
}

}  // namespace

void CreateSocketStreamPair(ConnectTarget target, CFReadStreamRef* readStream, CFWriteStreamRef* writeStream) {
  auto connection = std::make_shared<Connection>();
  connection->target = std::move(target);
  MakePair(std::move(connection), readStream, writeStream);
}

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFTypeID CFReadStreamGetTypeID(void) { return kTypeReadStream; }
CFTypeID CFWriteStreamGetTypeID(void) { return kTypeWriteStream; }

void CFStreamCreatePairWithSocket(CFAllocatorRef, CFSocketNativeHandle native, CFReadStreamRef* readStream,
                                  CFWriteStreamRef* writeStream) {
  if (readStream != nullptr) *readStream = nullptr;
  if (writeStream != nullptr) *writeStream = nullptr;
  if (native < 0) return;
  auto connection = std::make_shared<Connection>();
  // A connection given by its native socket stays the caller's unless the
  // should-close property says otherwise.
  connection->fd = native;
  connection->ownsFd = false;
  int flags = fcntl(native, F_GETFL);
  if (flags >= 0) fcntl(native, F_SETFL, flags | O_NONBLOCK);
  connection->phase = Connection::Phase::Connected;
  MakePair(std::move(connection), readStream, writeStream);
}

Boolean CFReadStreamOpen(CFReadStreamRef ref) { return OpenStream(ref); }
void CFReadStreamClose(CFReadStreamRef ref) { CloseStream(ref); }
Boolean CFReadStreamSetProperty(CFReadStreamRef ref, CFStringRef name, CFTypeRef value) {
  return SetStreamProperty(ref, name, value);
}
CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef ref, CFStringRef name) { return CopyStreamProperty(ref, name); }
Boolean CFReadStreamSetClient(CFReadStreamRef ref, CFOptionFlags events, CFReadStreamClientCallBack callback,
                              CFStreamClientContext* context) {
  return SetStreamClient(ref, events, callback, context);
}
void CFReadStreamScheduleWithRunLoop(CFReadStreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  ScheduleStream(ref, loop, mode);
}
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  UnscheduleStream(ref, loop, mode);
}
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef ref) { return StreamStatus(ref); }
CFStreamError CFReadStreamGetError(CFReadStreamRef ref) { return StreamError(ref); }
CFIndex CFReadStreamRead(CFReadStreamRef ref, UInt8* buffer, CFIndex maximum) {
  Stream* s = StreamOf(ref);
  return s != nullptr ? s->Read(buffer, maximum) : -1;
}
Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef ref) {
  Stream* s = StreamOf(ref);
  return s != nullptr && s->HasBytesAvailable();
}

Boolean CFWriteStreamOpen(CFWriteStreamRef ref) { return OpenStream(ref); }
void CFWriteStreamClose(CFWriteStreamRef ref) { CloseStream(ref); }
Boolean CFWriteStreamSetClient(CFWriteStreamRef ref, CFOptionFlags events, CFWriteStreamClientCallBack callback,
                               CFStreamClientContext* context) {
  return SetStreamClient(ref, events, callback, context);
}
Boolean CFWriteStreamSetProperty(CFWriteStreamRef ref, CFStringRef name, CFTypeRef value) {
  return SetStreamProperty(ref, name, value);
}
CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef ref, CFStringRef name) { return CopyStreamProperty(ref, name); }
void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  ScheduleStream(ref, loop, mode);
}
void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef ref, CFRunLoopRef loop, CFStringRef mode) {
  UnscheduleStream(ref, loop, mode);
}
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef ref) { return StreamStatus(ref); }
CFStreamError CFWriteStreamGetError(CFWriteStreamRef ref) { return StreamError(ref); }
CFIndex CFWriteStreamWrite(CFWriteStreamRef ref, const UInt8* bytes, CFIndex length) {
  Stream* s = StreamOf(ref);
  return s != nullptr ? s->Write(bytes, length) : -1;
}
Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef ref) {
  Stream* s = StreamOf(ref);
  return s != nullptr && s->CanAcceptBytes();
}

}  // extern "C"
