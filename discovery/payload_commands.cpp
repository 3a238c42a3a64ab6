// TCP.ListToPayloadString and TCP.PayloadStringToList over the host's lists.
// The dispatcher has loaded and bound the discovery libraries before either
// runs (it answers 20 when it cannot).
//
// Texts of cells go into the shared block's work buffer (the commands run
// on the host's thread, its one user there) when they fit it with their
// terminating zero, else into a heap buffer kept for the rest of the
// conversion. The header conversion keeps a row's key in the first bytes of
// the buffer and its value in the rest.
#include "discovery/payload_commands.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "discovery/binding.h"
#include "discovery/payload_convert.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/check.h"

namespace discovery {

namespace {

using namespace frame;

char* WorkText(SharedState* state) { return reinterpret_cast<char*>(state->workBuffer); }
constexpr size_t kWorkBufferBytes = sizeof(SharedState::workBuffer);

// The columns of a host list, resolved when the list is first used.
class HostList {
 public:
  explicit HostList(int16_t listRef) : listRef_(listRef) {}

 protected:
  const ListColumns& columns() {
    if (!resolved_) {
      columns_ = ResolveListColumns(listRef_);
      resolved_ = true;
    }
    return columns_;
  }
  // The column's reference; 0 beyond the list's columns (the host reads
  // that as an empty cell and ignores a write to it).
  int16_t ColumnRef(int column) {
    const ListColumns& list = columns();
    return column >= 0 && column < list.columnCount ? list.columnRefs[column] : 0;
  }

 private:
  int16_t listRef_;
  bool resolved_ = false;
  ListColumns columns_;
};

class HostListSource final : public PayloadSource, HostList {
 public:
  enum class Use { kRows, kHeader };
  HostListSource(int16_t listRef, SharedState* state, Use use)
      : HostList(listRef),
        cells_(use == Use::kRows ? WorkText(state) : WorkText(state) + kHeaderKeyArea,
               use == Use::kRows ? kWorkBufferBytes : kWorkBufferBytes - kHeaderKeyArea),
        keys_(WorkText(state), kHeaderKeyArea) {}
  ~HostListSource() override { lock_.reset(); }

  int32_t RowCount() override { return GetListRowCount(columns().listRef); }
  int ColumnCount() override { return columns().columnCount; }
  bool IsBinaryColumn(int column) override {
    return column < columns().columnCount && IsBinaryColumnType(columns().columnTypes[column]);
  }

  CellText Text(int32_t row, int column, TextRole role, const char** text) override {
    const int16_t list = columns().listRef;
    const int16_t ref = ColumnRef(column);
    if (!ref) {
      *text = "";
      return CellText::kRead;
    }
    char* buffer = nullptr;
    int max = kPayloadKeyMax;
    if (role == TextRole::kHeaderKey) {
      buffer = keys_.For(kPayloadKeyMax);
    } else {
      max = std::max(GetCellTextLength(list, row, ref), 0);
      buffer = cells_.For(static_cast<uint64_t>(max));
    }
    if (!buffer) return CellText::kNoMemory;
    *text = buffer;
    return GetCellAsciiText(list, row, ref, max, buffer) ? CellText::kRead : CellText::kNotAscii;
  }

  bool Bytes(int32_t row, int column, const uint8_t** bytes, size_t* length) override {
    // The host may resize the block it fills: it is unlocked while it is
    // handed over.
    lock_.reset();
    if (!ReadCellBinary(columns().listRef, row, ColumnRef(column), &block_)) return false;
    lock_.emplace(block_);
    *bytes = lock_->data();
    *length = block_.count();
    return true;
  }

 private:
  TextArea cells_;  // cell texts, header values
  TextArea keys_;   // header keys
  // One block for every binary cell of the list, refilled by the host.
  OwnedBlock block_;
  std::optional<BlockLock> lock_;
};

class HostListSink final : public PayloadSink, HostList {
 public:
  using HostList::HostList;

  int ColumnCount() override { return columns().columnCount; }
  void Clear() override { ClearList(columns().listRef); }
  void SetRowCount(int32_t rows) override { SetListRowCount(columns().listRef, rows); }
  void SetText(int32_t row, int column, const char* text) override {
    if (const int16_t ref = ColumnRef(column)) SetCellText(columns().listRef, row, ref, text);
  }
  bool SetBytes(int32_t row, int column, const uint8_t* bytes, size_t length) override {
    const int16_t ref = ColumnRef(column);
    if (!ref) return true;
    if (!FitsBlock(length)) return false;
    OwnedBlock block;
    if (!block.AllocateUnfilled(kLengthWord + length)) return false;
    {
      BlockLock lock(block);
      if (length) std::memcpy(lock.data(), bytes, length);
    }
    block.setLength(static_cast<int32_t>(length));
    SetCellBinaryHandle(columns().listRef, row, ref, block);
    return true;
  }
};

}  // namespace

ReturnCode ListToPayloadStringCommand() {
  const int params = GetParamCount();
  if (params < 3) return kBadParameter;
  OwnedBlock text;
  if (!text.Allocate(kLengthWord)) return kNoMemory;
  SharedState* state = sharedState.load();
  SOCK_CHECK(state != nullptr);
  const std::string key = GetParamTextBytes(ParamRef(2), kPayloadKeyMax);
  HostListSource rows(ParamRef(1), state, HostListSource::Use::kRows);
  std::optional<HostListSource> header;
  if (params >= 4) header.emplace(ParamRef(4), state, HostListSource::Use::kHeader);
  const DiscoveryEntryPoints& cf = Cf();
  CfObject xml(cf);
  if (ReturnCode code = BuildPayload(cf, rows, key, header ? &*header : nullptr, &xml)) return code;
  const CFIndex length = cf.CFDataGetLength(xml.as<CFDataRef>());
  if (length < 0 || !FitsBlock(static_cast<uint64_t>(length))) return kNoMemory;
  if (!text.Resize(kLengthWord + static_cast<size_t>(length))) return kNoMemory;
  {
    BlockLock lock(text);
    if (length) std::memcpy(lock.data(), cf.CFDataGetBytePtr(xml.as<CFDataRef>()), static_cast<size_t>(length));
  }
  text.setLength(static_cast<int32_t>(length));
  xml.reset();
  return SetParamTextHandle(ParamRef(3), text);
}

ReturnCode PayloadStringToListCommand() {
  const int params = GetParamCount();
  if (params < 3) return kBadParameter;
  // The payload's text as bytes, in a block of our own that the host grows
  // (kNoMemory when even that cannot be had, kBadParameter for no value).
  ParamData payload;
  if (ReturnCode code = ReadParamBytes(ParamRef(1), ValueKind::Text, &payload)) return code;
  SharedState* state = sharedState.load();
  SOCK_CHECK(state != nullptr);
  const std::string key = GetParamTextBytes(ParamRef(3), kPayloadKeyMax);
  HostListSink rows(ParamRef(2));
  std::optional<HostListSink> header;
  if (params >= 4) header.emplace(ParamRef(4));
  TextArea strings(WorkText(state), kWorkBufferBytes);
  // The runtime reads the bytes in place: the block stays locked until the
  // conversion has let go of them.
  BlockLock lock(payload.block);
  return ParsePayload(Cf(), lock.data(), payload.length, key, rows, header ? &*header : nullptr, strings);
}

}  // namespace discovery
