#include "platform/resources.h"

#include "platform/common/internal.h"

namespace plat {

namespace {

const ResourceTable* TableOf(ModuleHandle module) {
  return static_cast<const ResourceTable*>(FindSymbol(module, kResourceTableSymbol));
}

}  // namespace

int32_t LoadStringResource(ModuleHandle module, uint32_t id, char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = u'\0';
  const ResourceTable* table = TableOf(module);
  if (table == nullptr || table->strings == nullptr) return 0;
  for (uint32_t i = 0; i < table->stringCount; ++i) {
    const StringResource& entry = table->strings[i];
    if (entry.id != id || entry.text == nullptr) continue;
    int32_t copied = 0;
    // One unit is kept back for the terminator: with capacity 4, "hello" is cut to "hel" and 3 is
    // returned.
    while (copied < capacity - 1 && entry.text[copied] != u'\0') {
      buffer[copied] = entry.text[copied];
      ++copied;
    }
    buffer[copied] = u'\0';
    return copied;
  }
  return 0;
}

bool FindDataResource(ModuleHandle module, const char* name, const void** data, uint32_t* size) {
  if (name == nullptr) return false;
  const ResourceTable* table = TableOf(module);
  if (table == nullptr || table->data == nullptr) return false;
  for (uint32_t i = 0; i < table->dataCount; ++i) {
    const DataResource& entry = table->data[i];
    if (entry.name == nullptr || !common::SameNameIgnoringCase(entry.name, name)) continue;
    if (data != nullptr) *data = entry.data;
    if (size != nullptr) *size = entry.size;
    return true;
  }
  return false;
}

}  // namespace plat
