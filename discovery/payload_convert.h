// Payloads: host lists to and from an XML property list whose root is a
// dictionary, through the discovery runtime's objects and its property-list
// reader and writer.
//
// The conversion sees the lists through PayloadSource and PayloadSink, so
// the same code runs over the host's lists (the commands) and over lists in
// memory (the unit tests and the fuzz target). It takes the bound entry
// points as an argument for the same reason.
//
// Everything taken out of a parsed property list is checked for its type
// and count before it is used: the root must be a dictionary and the rows an
// array, a row that is not an array gives empty cells, a row shorter than
// the list leaves the cells beyond it empty, and only strings and data are
// read as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/binding.h"
#include "discovery/payload_rules.h"
#include "frame/return_codes.h"

namespace discovery {

enum class CellText { kRead, kNotAscii, kNoMemory };

// Where a source puts a cell's text: the conversion reads one text of each
// role at a time.
enum class TextRole {
  kCell,         // a cell of the row list: its whole text
  kHeaderKey,    // column 1 of a header row: at most kPayloadKeyMax characters
  kHeaderValue,  // column 2 of a header row: its whole text
};

// A list the payload is built from. Rows count from 1, columns from 0.
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  virtual int32_t RowCount() = 0;
  virtual int ColumnCount() = 0;
  virtual bool IsBinaryColumn(int column) = 0;
  // The cell's text, when all of it is 7-bit ASCII: `*text` stays valid
  // until the next read of the same role.
  virtual CellText Text(int32_t row, int column, TextRole role, const char** text) = 0;
  // The cell's bytes, valid until the next call; false when memory ran out.
  virtual bool Bytes(int32_t row, int column, const uint8_t** bytes, size_t* length) = 0;
};

// A list a payload is read into.
class PayloadSink {
 public:
  virtual ~PayloadSink() = default;
  virtual int ColumnCount() = 0;
  virtual void Clear() = 0;
  virtual void SetRowCount(int32_t rows) = 0;
  virtual void SetText(int32_t row, int column, const char* text) = 0;
  // False when memory ran out.
  virtual bool SetBytes(int32_t row, int column, const uint8_t* bytes, size_t length) = 0;
};

// One reference to a runtime object, released with the owner.
class CfObject {
 public:
  CfObject(const DiscoveryEntryPoints& cf, CFTypeRef ref = nullptr) : cf_(&cf), ref_(ref) {}
  ~CfObject() { reset(); }
  CfObject(CfObject&& other) noexcept : cf_(other.cf_), ref_(other.ref_) { other.ref_ = nullptr; }
  CfObject(const CfObject&) = delete;
  CfObject& operator=(const CfObject&) = delete;
  CfObject& operator=(CfObject&&) = delete;

  void reset(CFTypeRef ref = nullptr) {
    if (ref_) cf_->CFRelease(ref_);
    ref_ = ref;
  }
  // The caller owns the reference now.
  [[nodiscard]] CFTypeRef release() {
    CFTypeRef ref = ref_;
    ref_ = nullptr;
    return ref;
  }
  CFTypeRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // The object as the type it was made as (a mutable one for those made
  // here: the runtime's objects are const only by convention).
  template <typename T>
  T as() const {
    return static_cast<T>(const_cast<void*>(ref_));
  }

 private:
  const DiscoveryEntryPoints* cf_;
  CFTypeRef ref_;
};

// The XML property list of `rows` under `key` and, when `header` is given,
// one entry per header row; `*xml` receives the data object. kBadParameter
// when `key` cannot become an ASCII string; kNoMemory when an object, a
// block or the XML could not be made.
[[nodiscard]] frame::ReturnCode BuildPayload(const DiscoveryEntryPoints& cf, PayloadSource& rows,
                                             const std::string& key, PayloadSource* header, CfObject* xml);

// Reads the XML property list in `bytes` (not copied; they must stay put
// while the call runs) into `rows` and, when given, `header`. A text that
// is not a property list with a dictionary at its root leaves both lists as
// they were, as does a `key` that cannot become an ASCII string
// (kBadParameter). `strings` is where texts of the rows' strings are read
// when the runtime has no pointer to them. kNoMemory when an object or a
// block could not be made (the lists may then be partly written).
[[nodiscard]] frame::ReturnCode ParsePayload(const DiscoveryEntryPoints& cf, const uint8_t* bytes, size_t length,
                                             const std::string& key, PayloadSink& rows, PayloadSink* header,
                                             TextArea& strings);

}  // namespace discovery
