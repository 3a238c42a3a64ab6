// TCP.WriteToLog and TCP.ReadFromLog: the application's own text logs, in
// text mode (codec/text_log.h). Each call opens the file, does its work and
// closes it again.
#include <cstdio>
#include <cstring>

#include "codec/commands.h"
#include "codec/text_log.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/files.h"

namespace codec {

namespace {

using namespace frame;

constexpr int kPathMax = 255;

// Reads the path of parameter 1 into `path` (kPathMax + 1 bytes). False when
// the path does not come through whole: a longer one would be cut to
// another file's name (and a replacing write would empty that file), and a
// NUL inside one would cut it the same way.
bool ReadPath(char* path) {
  const int16_t ref = ParamRef(1);
  const int32_t length = GetParamTextLength(ref);
  if (length < 0 || length > kPathMax) return false;
  GetParamText(ref, kPathMax, path);
  return std::strlen(path) == static_cast<size_t>(length);
}

void ReportNoMemory(const char* text) {
  SharedState* state = sharedState.load();
  if (state && state->loggingOn.load()) ShowErrorBox(text);
}

// Closes the stream on every path; Close() reports the error of an explicit
// close.
class OpenFile {
 public:
  explicit OpenFile(std::FILE* file) : file_(file) {}
  ~OpenFile() {
    if (file_) std::fclose(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  std::FILE* get() const { return file_; }
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

// Opens the log file; a path that names something other than a regular
// file (a directory, a device) is a file that cannot be opened.
std::FILE* OpenLogFile(const char* path, const char* mode) {
  std::FILE* file = plat::OpenFileStream(path, mode);
  if (file && !plat::IsRegularFile(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

ReturnCode WriteToLogCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  char path[kPathMax + 1];
  if (!ReadPath(path)) return kBadParameter;
  const bool replace = count >= 3 && GetParamInt(ParamRef(3)) != 0;

  const int16_t dataField = ParamRef(2);
  int32_t length = GetParamTextLength(dataField);
  if (length < 0) length = 0;
  // The text is read whole before the file is touched; a block of the
  // platform's, so a failure to get one is seen as any other.
  OwnedBlock text;
  if (!text.AllocateUnfilled(static_cast<size_t>(length) + 1)) {
    ReportNoMemory("Couldn't allocate memory needed to write log file in TCP.WriteToLog.");
    return kNoMemory;
  }
  BlockLock textLock(text);
  char* bytes = reinterpret_cast<char*>(textLock.base());
  GetParamText(dataField, length, bytes);

  OpenFile file(OpenLogFile(path, replace ? "w+" : "a+"));
  if (!file.get()) return kFileNotOpened;
  const size_t n = std::strlen(bytes);
  if (n != 0 && !WriteTextMode(file.get(), bytes, n)) return kFileOrLoadFailed;
  return file.Close() ? kDone : kFileOrLoadFailed;
}

namespace {

// The slice [offset, offset + count) of an open file into the field; 0 or
// a return code. An empty slice leaves the field as it was.
ReturnCode ReadSlice(std::FILE* file, int32_t offset, int32_t length) {
  if (std::fseek(file, 0, SEEK_END) != 0) return kFileOrLoadFailed;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return kFileOrLoadFailed;
  if (size < offset) return kBadParameter;
  uint64_t count = static_cast<uint64_t>(size - offset);
  if (length != 0 && static_cast<uint64_t>(length) < count) count = static_cast<uint64_t>(length);
  // Sized for what can be read, with two spare zero bytes behind it.
  if (!FitsBlock(count + 2)) return kNoMemory;
  OwnedBlock block;
  if (!block.Allocate(kLengthWord + count + 2)) {
    ReportNoMemory("Couldn't allocate memory needed to read log file in TCP.ReadFromLog.");
    return kNoMemory;
  }
  if (std::fseek(file, offset, SEEK_SET) != 0) return kFileOrLoadFailed;
  size_t delivered = 0;
  {
    BlockLock lock(block);
    if (!ReadTextMode(file, lock.data(), static_cast<size_t>(count), &delivered)) return kFileOrLoadFailed;
    lock.data()[delivered] = 0;
  }
  if (delivered == 0) return kDone;
  block.setLength(static_cast<int32_t>(delivered));
  return SetParamTextHandle(ParamRef(2), block);
}

}  // namespace

ReturnCode ReadFromLogCommand() {
  const int count = GetParamCount();
  if (count < 2) return kBadParameter;
  char path[kPathMax + 1];
  if (!ReadPath(path)) return kBadParameter;
  const int32_t offset = count >= 3 ? GetParamInt(ParamRef(3)) : 0;
  const int32_t length = count >= 4 ? GetParamInt(ParamRef(4)) : 0;
  // A negative offset would read before the file, a negative length past
  // the block.
  if (offset < 0 || length < 0) return kBadParameter;

  OpenFile file(OpenLogFile(path, "r"));
  if (!file.get()) return kFileNotOpened;
  const ReturnCode code = ReadSlice(file.get(), offset, length);
  if (!file.Close() && code == kDone) return kFileOrLoadFailed;
  return code;
}

}  // namespace codec
