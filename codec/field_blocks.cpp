#include "codec/field_blocks.h"

#include <cstring>


namespace codec {

void OwnedBlock::Adopt(plat::BlockHandle handle) {
  Free();
  handle_ = handle;
}

bool OwnedBlock::Allocate(size_t size) {
  Free();
  handle_ = frame::AllocBlock(size);
  return handle_ != nullptr;
}

bool OwnedBlock::Resize(size_t size) { return frame::ResizeBlock(&handle_, size) == 0; }

void OwnedBlock::Free() {
  plat::FreeBlock(handle_);
  handle_ = nullptr;
}

plat::BlockHandle OwnedBlock::Release() {
  plat::BlockHandle handle = handle_;
  handle_ = nullptr;
  return handle;
}

size_t OwnedBlock::count(size_t unit) const {
  if (!handle_) return 0;
  const size_t size = plat::BlockSize(handle_);
  const int32_t length = this->length();
  if (length <= 0 || size < sizeof(int32_t)) return 0;
  const size_t room = (size - sizeof(int32_t)) / unit;
  return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
}

void OwnedBlock::setLength(int32_t length) {
  BlockLock lock(handle_);
  std::memcpy(lock.data() - sizeof(int32_t), &length, sizeof length);
}

bool IsBinaryParam(int16_t ref) {
  const int16_t field = frame::GetParamFieldOfParam(ref);
  return field < 0 || frame::FieldHasType(field, hostapi::kFieldTypeBinary);
}

int ReadParamBytes(int16_t ref, OwnedBlock* block, bool* binary) {
  if (!block->Allocate(sizeof(int32_t))) return 2;
  *binary = IsBinaryParam(ref);
  if (!frame::ReadParamBlock(ref, *binary, block->slot())) return 3;
  if (!*binary && !frame::TextBlockToBytes(block->slot())) return 2;
  return 0;
}

}  // namespace codec
