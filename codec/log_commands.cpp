// TCP.WriteToLog and TCP.ReadFromLog: the application's own text logs, in
// text mode (codec/text_log.h). Each call opens the file, does its work and
// closes it again.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "codec/block_limits.h"
#include "codec/commands.h"
#include "codec/field_blocks.h"
#include "codec/text_log.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/files.h"

namespace codec {

namespace {

constexpr int kPathMax = 255;

// Reads the path of parameter 1 into `path` (kPathMax + 1 bytes). False when
// the path does not come through whole: a longer one would be cut to
// another file's name (and a replacing write would empty that file), and a
// NUL inside one would cut it the same way.
bool ReadPath(char* path) {
  const int16_t ref = frame::ParamRef(1);
  const int32_t length = frame::GetParamTextLength(ref);
  if (length < 0 || length > kPathMax) return false;
  frame::GetParamText(ref, kPathMax, path);
  return std::strlen(path) == static_cast<size_t>(length);
}

void ReportNoMemory(const char* text) {
  frame::SharedState* state = frame::sharedState.load();
  if (state && state->loggingOn.load()) frame::ShowErrorBox(text);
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

int WriteToLog() {
  const int count = frame::GetParamCount();
  if (count < 2) return 3;
  char path[kPathMax + 1];
  if (!ReadPath(path)) return 3;
  const bool replace = count >= 3 && frame::GetParamInt(frame::ParamRef(3)) != 0;

  const int16_t dataField = frame::ParamRef(2);
  int32_t length = frame::GetParamTextLength(dataField);
  if (length < 0) length = 0;
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!text) {
    ReportNoMemory("Couldn't allocate memory needed to write log file in TCP.WriteToLog.");
    return 2;
  }
  frame::GetParamText(dataField, length, text.get());

  OpenFile file(plat::OpenFileStream(path, replace ? "w+" : "a+"));
  if (!file.get()) return 12;
  const size_t n = std::strlen(text.get());
  if (n != 0 && !WriteTextMode(file.get(), text.get(), n)) return 14;
  return file.Close() ? 0 : 14;
}

// The slice [offset, offset + count) of an open file into the field; 0 or
// a return code. An empty slice leaves the field as it was.
int ReadSlice(std::FILE* file, int32_t offset, int32_t length) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 14;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 14;
  if (size < offset) return 3;
  uint64_t count = static_cast<uint64_t>(size - offset);
  if (length != 0 && static_cast<uint64_t>(length) < count) count = static_cast<uint64_t>(length);
  // Sized for what can be read, with two spare zero bytes behind it.
  if (!FitsBlock(count + 2)) return 2;
  OwnedBlock block;
  if (!block.Allocate(sizeof(int32_t) + count + 2)) {
    ReportNoMemory("Couldn't allocate memory needed to read log file in TCP.ReadFromLog.");
    return 2;
  }
  if (std::fseek(file, offset, SEEK_SET) != 0) return 14;
  size_t delivered = 0;
  {
    BlockLock lock(block.get());
    if (!ReadTextMode(file, lock.data(), static_cast<size_t>(count), &delivered)) return 14;
    lock.data()[delivered] = 0;
  }
  if (delivered == 0) return 0;
  block.setLength(static_cast<int32_t>(delivered));
  return frame::SetParamTextHandle(frame::ParamRef(2), block.get()) ? 0 : 2;
}

int ReadFromLog() {
  const int count = frame::GetParamCount();
  if (count < 2) return 3;
  char path[kPathMax + 1];
  if (!ReadPath(path)) return 3;
  const int32_t offset = count >= 3 ? frame::GetParamInt(frame::ParamRef(3)) : 0;
  const int32_t length = count >= 4 ? frame::GetParamInt(frame::ParamRef(4)) : 0;
  // A negative offset would read before the file, a negative length past
  // the block.
  if (offset < 0 || length < 0) return 3;

  OpenFile file(plat::OpenFileStream(path, "r"));
  if (!file.get()) return 12;
  const int code = ReadSlice(file.get(), offset, length);
  if (!file.Close() && code == 0) return 14;
  return code;
}

}  // namespace

void WriteToLogCommand() { frame::SetReturnCode(WriteToLog()); }
void ReadFromLogCommand() { frame::SetReturnCode(ReadFromLog()); }

}  // namespace codec
