// Reference counting, type ids and the small value types (booleans,
// numbers, dates) with the exported constants.
#include <cmath>
#include <cstring>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

Object::Object(CFTypeID type, bool immortal) : type_(type), immortal_(immortal) {}

Object::~Object() { magic_ = 0; }

void Object::Retain() {
  if (!immortal_) refs_.fetch_add(1, std::memory_order_relaxed);
}

bool Object::TryRetain() {
  if (immortal_) return true;
  long current = refs_.load(std::memory_order_relaxed);
  while (current > 0) {
    if (refs_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void Object::Release() {
  if (immortal_) return;
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Object* ObjectOf(const void* ref) {
  if (ref == nullptr) return nullptr;
  auto* object = static_cast<Object*>(const_cast<void*>(ref));
  return object->valid() ? object : nullptr;
}

namespace {

class Allocator final : public Object {
 public:
  Allocator() : Object(kTypeAllocator, true) {}
};

class BooleanValue final : public Object {
 public:
  explicit BooleanValue(bool value) : Object(kTypeBoolean, true), value(value) {}
  const bool value;
};

class Number final : public Object {
 public:
  Number(bool isReal, int64_t integer, double real)
      : Object(kTypeNumber), isReal(isReal), integer(integer), real(real) {}
  bool Equals(const Object& other) const override {
    if (other.type() != kTypeNumber) return false;
    const auto& that = static_cast<const Number&>(other);
    if (!isReal && !that.isReal) return integer == that.integer;
    return AsReal() == that.AsReal();
  }
  CFHashCode Hash() const override { return static_cast<CFHashCode>(isReal ? static_cast<int64_t>(real) : integer); }
  double AsReal() const { return isReal ? real : static_cast<double>(integer); }
  const bool isReal;
  const int64_t integer;
  const double real;
};

class Date final : public Object {
 public:
  explicit Date(double at) : Object(kTypeDate), at(at) {}
  bool Equals(const Object& other) const override {
    return other.type() == kTypeDate && static_cast<const Date&>(other).at == at;
  }
  CFHashCode Hash() const override { return static_cast<CFHashCode>(static_cast<int64_t>(at)); }
  const double at;
};

Allocator nullAllocator;
BooleanValue trueValue(true);
BooleanValue falseValue(false);

const void* RetainValue(CFAllocatorRef, const void* value) { return CFRetain(value); }
void ReleaseValue(CFAllocatorRef, const void* value) { CFRelease(value); }
Boolean EqualValues(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode HashValue(const void* value) { return CFHash(value); }

}  // namespace

}  // namespace cfrt

using namespace cfrt;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = reinterpret_cast<CFAllocatorRef>(static_cast<Object*>(&nullAllocator));
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(static_cast<Object*>(&trueValue));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(static_cast<Object*>(&falseValue));
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainValue, ReleaseValue, nullptr, EqualValues};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       RetainValue, ReleaseValue,
                                                                nullptr, EqualValues, HashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainValue, ReleaseValue, nullptr, EqualValues};

CFTypeRef CFRetain(CFTypeRef ref) {
  if (Object* object = ObjectOf(ref)) object->Retain();
  return ref;
}

void CFRelease(CFTypeRef ref) {
  if (Object* object = ObjectOf(ref)) object->Release();
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
  Object* object = ObjectOf(ref);
  return object != nullptr ? object->count() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
  Object* object = ObjectOf(ref);
  return object != nullptr ? object->type() : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  Object* x = ObjectOf(a);
  Object* y = ObjectOf(b);
  return x != nullptr && y != nullptr && x->type() == y->type() && x->Equals(*y);
}

CFHashCode CFHash(CFTypeRef ref) {
  Object* object = ObjectOf(ref);
  return object != nullptr ? object->Hash() : 0;
}

CFTypeID CFBooleanGetTypeID(void) { return kTypeBoolean; }

Boolean CFBooleanGetValue(CFBooleanRef value) {
  auto* boolean = As<BooleanValue>(value, kTypeBoolean);
  return boolean != nullptr && boolean->value;
}

CFTypeID CFNumberGetTypeID(void) { return kTypeNumber; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (value == nullptr) return nullptr;
  Number* number = nullptr;
  switch (type) {
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      number = new Number(false, v, 0);
      break;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v;
      std::memcpy(&v, value, sizeof v);
      number = new Number(true, 0, v);
      break;
    }
    default:
      return nullptr;
  }
  return reinterpret_cast<CFNumberRef>(static_cast<Object*>(number));
}

Boolean CFNumberGetValue(CFNumberRef ref, CFNumberType type, void* value) {
  auto* number = As<Number>(ref, kTypeNumber);
  if (number == nullptr || value == nullptr) return false;
  switch (type) {
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: {
      double real = number->AsReal();
      bool exact =
          !number->isReal || (std::isfinite(real) && real >= -9.2e18 && real <= 9.2e18 && std::trunc(real) == real);
      int64_t v = number->isReal ? (std::isfinite(real) && std::fabs(real) < 9.2e18 ? static_cast<int64_t>(real) : 0)
                                 : number->integer;
      std::memcpy(value, &v, sizeof v);
      return exact;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v = number->AsReal();
      std::memcpy(value, &v, sizeof v);
      return true;
    }
    default:
      return false;
  }
}

CFTypeID CFDateGetTypeID(void) { return kTypeDate; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
  return reinterpret_cast<CFDateRef>(static_cast<Object*>(new Date(at)));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef ref) {
  auto* date = As<Date>(ref, kTypeDate);
  return date != nullptr ? date->at : 0;
}

}  // extern "C"
