// Data, arrays and dictionaries. None of them locks: like every container
// of this kind, one object is changed by one thread at a time, and objects
// that are only read may be shared.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

namespace {

class Data final : public Object {
 public:
  // Copies the bytes.
  Data(const UInt8* bytes, CFIndex length) : Object(kTypeData), copy_(bytes, bytes + length) {
    bytes_ = copy_.data();
    length_ = length;
  }
  // Uses the caller's bytes; frees them with free() at the end unless
  // `keepBytes` (the null deallocator).
  Data(const UInt8* bytes, CFIndex length, bool keepBytes)
      : Object(kTypeData), bytes_(bytes), length_(length), freeBytes_(!keepBytes) {}
  ~Data() override {
    if (freeBytes_) std::free(const_cast<UInt8*>(bytes_));
  }
  bool Equals(const Object& other) const override {
    if (other.type() != kTypeData) return false;
    const auto& that = static_cast<const Data&>(other);
    return that.length_ == length_ && (length_ == 0 || std::memcmp(that.bytes_, bytes_, length_) == 0);
  }
  CFHashCode Hash() const override {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes_), static_cast<size_t>(length_)));
  }
  const UInt8* bytes() const { return length_ > 0 ? bytes_ : copy_.data(); }
  CFIndex length() const { return length_; }

 private:
  std::vector<UInt8> copy_;
  const UInt8* bytes_ = nullptr;
  CFIndex length_ = 0;
  bool freeBytes_ = false;
};

struct ValueCallBacks {
  CFArrayRetainCallBack retain = nullptr;
  CFArrayReleaseCallBack release = nullptr;
  CFArrayEqualCallBack equal = nullptr;
  CFDictionaryHashCallBack hash = nullptr;

  const void* Keep(const void* value) const { return retain != nullptr ? retain(nullptr, value) : value; }
  void Drop(const void* value) const {
    if (release != nullptr) release(nullptr, value);
  }
  bool Same(const void* a, const void* b) const { return a == b || (equal != nullptr && equal(a, b)); }
  CFHashCode HashOf(const void* value) const {
    return hash != nullptr ? hash(value) : reinterpret_cast<uintptr_t>(value) >> 4;
  }

  // The callbacks of a caller's table (an array's, a dictionary's keys' or
  // values'); none for a null table.
  template <class Table>
  static ValueCallBacks From(const Table* table) {
    ValueCallBacks callBacks;
    if (table != nullptr) {
      callBacks.retain = table->retain;
      callBacks.release = table->release;
      callBacks.equal = table->equal;
      if constexpr (requires { table->hash; }) callBacks.hash = table->hash;
    }
    return callBacks;
  }
};

class Array final : public Object {
 public:
  explicit Array(const CFArrayCallBacks* callBacks) : Object(kTypeArray), callBacks_(ValueCallBacks::From(callBacks)) {}
  ~Array() override { Clear(); }
  void Clear() {
    std::vector<const void*> old;
    old.swap(values_);
    for (const void* v : old) callBacks_.Drop(v);
  }
  void Insert(CFIndex index, const void* value) {
    if (index < 0 || index > static_cast<CFIndex>(values_.size())) return;
    values_.insert(values_.begin() + index, callBacks_.Keep(value));
  }
  bool Equals(const Object& other) const override {
    if (other.type() != kTypeArray) return false;
    const auto& that = static_cast<const Array&>(other);
    if (that.values_.size() != values_.size()) return false;
    for (size_t i = 0; i < values_.size(); ++i)
      if (!callBacks_.Same(values_[i], that.values_[i])) return false;
    return true;
  }
  CFHashCode Hash() const override { return values_.size(); }
  std::vector<const void*> values_;

 private:
  ValueCallBacks callBacks_;
};

// Entries keep the order in which they were added; a hash index finds them.
class Dictionary final : public Object {
 public:
  Dictionary(const CFDictionaryKeyCallBacks* keys, const CFDictionaryValueCallBacks* values)
      : Object(kTypeDictionary),
        keyCallBacks_(ValueCallBacks::From(keys)),
        valueCallBacks_(ValueCallBacks::From(values)) {}
  ~Dictionary() override {
    for (auto& [key, value] : entries_) {
      keyCallBacks_.Drop(key);
      valueCallBacks_.Drop(value);
    }
  }
  long Find(const void* key) const {
    auto range = index_.equal_range(keyCallBacks_.HashOf(key));
    for (auto it = range.first; it != range.second; ++it)
      if (keyCallBacks_.Same(entries_[it->second].first, key)) return static_cast<long>(it->second);
    return -1;
  }
  void Add(const void* key, const void* value) {
    if (Find(key) >= 0) return;  // the earlier value stays
    index_.emplace(keyCallBacks_.HashOf(key), entries_.size());
    entries_.emplace_back(keyCallBacks_.Keep(key), valueCallBacks_.Keep(value));
  }
  CFHashCode Hash() const override { return entries_.size(); }
  bool Equals(const Object& other) const override {
    if (other.type() != kTypeDictionary) return false;
    const auto& that = static_cast<const Dictionary&>(other);
    if (that.entries_.size() != entries_.size()) return false;
    for (const auto& [key, value] : entries_) {
      long at = that.Find(key);
      if (at < 0 || !valueCallBacks_.Same(value, that.entries_[at].second)) return false;
    }
    return true;
  }
  std::vector<std::pair<const void*, const void*>> entries_;

 private:
  ValueCallBacks keyCallBacks_;
  ValueCallBacks valueCallBacks_;
  std::unordered_multimap<CFHashCode, size_t> index_;
};

CFTypeRef Out(Object* object) { return static_cast<const void*>(object); }

}  // namespace

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFTypeID CFDataGetTypeID(void) { return kTypeData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  return static_cast<CFDataRef>(Out(new Data(bytes, length)));
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  return static_cast<CFDataRef>(Out(new Data(bytes, length, bytesDeallocator == kCFAllocatorNull)));
}

const UInt8* CFDataGetBytePtr(CFDataRef ref) {
  auto* data = As<Data>(ref, kTypeData);
  return data != nullptr ? data->bytes() : nullptr;
}

CFIndex CFDataGetLength(CFDataRef ref) {
  auto* data = As<Data>(ref, kTypeData);
  return data != nullptr ? data->length() : 0;
}

CFTypeID CFArrayGetTypeID(void) { return kTypeArray; }

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) {
  if (capacity < 0) return nullptr;
  auto* array = new Array(callBacks);
  array->values_.reserve(static_cast<size_t>(std::min<CFIndex>(capacity, 1 << 16)));
  return reinterpret_cast<CFMutableArrayRef>(static_cast<Object*>(array));
}

void CFArrayRemoveAllValues(CFMutableArrayRef ref) {
  if (auto* array = As<Array>(ref, kTypeArray)) array->Clear();
}

void CFArrayAppendValue(CFMutableArrayRef ref, const void* value) {
  if (auto* array = As<Array>(ref, kTypeArray)) array->Insert(static_cast<CFIndex>(array->values_.size()), value);
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef ref, CFIndex index, const void* value) {
  if (auto* array = As<Array>(ref, kTypeArray)) array->Insert(index, value);
}

const void* CFArrayGetValueAtIndex(CFArrayRef ref, CFIndex index) {
  auto* array = As<Array>(ref, kTypeArray);
  if (array == nullptr || index < 0 || index >= static_cast<CFIndex>(array->values_.size())) return nullptr;
  return array->values_[static_cast<size_t>(index)];
}

CFIndex CFArrayGetCount(CFArrayRef ref) {
  auto* array = As<Array>(ref, kTypeArray);
  return array != nullptr ? static_cast<CFIndex>(array->values_.size()) : 0;
}

CFTypeID CFDictionaryGetTypeID(void) { return kTypeDictionary; }

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  if (capacity < 0) return nullptr;
  return reinterpret_cast<CFMutableDictionaryRef>(static_cast<Object*>(new Dictionary(keyCallBacks, valueCallBacks)));
}

void CFDictionaryAddValue(CFMutableDictionaryRef ref, const void* key, const void* value) {
  if (auto* dictionary = As<Dictionary>(ref, kTypeDictionary)) dictionary->Add(key, value);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef ref) {
  auto* dictionary = As<Dictionary>(ref, kTypeDictionary);
  return dictionary != nullptr ? static_cast<CFIndex>(dictionary->entries_.size()) : 0;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef ref, const void** keys, const void** values) {
  auto* dictionary = As<Dictionary>(ref, kTypeDictionary);
  if (dictionary == nullptr) return;
  size_t i = 0;
  for (const auto& [key, value] : dictionary->entries_) {
    if (keys != nullptr) keys[i] = key;
    if (values != nullptr) values[i] = value;
    ++i;
  }
}

const void* CFDictionaryGetValue(CFDictionaryRef ref, const void* key) {
  auto* dictionary = As<Dictionary>(ref, kTypeDictionary);
  if (dictionary == nullptr) return nullptr;
  long at = dictionary->Find(key);
  return at >= 0 ? dictionary->entries_[static_cast<size_t>(at)].second : nullptr;
}

}  // extern "C"
