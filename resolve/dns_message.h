// The DNS message format (RFC 1035) as the client uses it: the query it
// sends, the names in a response, and the response's records as the rows of
// a result list.
//
// Nothing here reads past the message given: every step goes through one
// bounded cursor, and a record that does not lie wholly inside the message
// ends the parsing with the rows read so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace resolve {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint16_t kClassIn = 1;
inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeMx = 15;
// The longest name text DecodeName gives, and the most labels it reads.
inline constexpr size_t kMaxNameText = 255;
inline constexpr int kMaxNameLabels = 2048;
// Compression pointers followed per name: RFC 1035 names need a handful; a
// loop or chain beyond this is cut.
inline constexpr int kMaxNamePointers = 32;
// The longest domain name EncodeName takes (the host passes at most 255
// characters; RFC 1035 allows 255 bytes of encoded name).
inline constexpr size_t kMaxEncodedName = 255;
inline constexpr size_t kMaxLabel = 63;

// A reader over one message that never moves outside it. Once a read fails
// the cursor stays failed and every later read gives 0.
class MessageCursor {
 public:
  MessageCursor(const uint8_t* message, size_t length, size_t position = 0)
      : message_(message), length_(length), position_(position), ok_(position <= length) {}

  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return ok_ ? length_ - position_ : 0; }
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // Moves `count` bytes on; fails (without moving) when fewer remain.
  bool Skip(size_t count);
  // Steps over a name: labels up to the zero byte (skipped too), or up to a
  // length byte whose top two bits are not both 0, which starts a two-byte
  // pointer that ends the name (both bytes skipped).
  bool SkipName();

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  const uint8_t* message_;
  size_t length_;
  size_t position_;
  bool ok_;
};

// The domain name as labels: each "."-separated part as a length byte and
// its bytes, then a zero byte. The name is taken as typed (no suffix, no case
// change); one final dot is allowed and means the same name. Empty labels,
// labels over 63 bytes and names whose encoding exceeds 255 bytes are refused
// with an empty result. The root name "." alone encodes as the single zero
// byte.
std::vector<uint8_t> EncodeName(const std::string& name);

// The whole query: header with `id`, RD set, one question of `type`, class IN.
// Empty when EncodeName refuses the name.
std::vector<uint8_t> BuildQuery(uint16_t id, const std::string& name, uint16_t type);

// The name at `position`: labels joined by ".", no final dot, the root name
// as the empty text. Compression pointers are followed only to offsets
// inside the message and at most kMaxNamePointers times; a label that runs
// past the end, a pointer outside the message or one too many ends the name
// there, and so does a NUL byte inside a label. The text is cut at
// kMaxNameText characters.
std::string DecodeName(const uint8_t* message, size_t length, size_t position);

// One row of a query's result list. `rType` 1 is the question, 2 an answer,
// 3 an authority and 4 an additional record.
struct DnsRow {
  int32_t rType = 0;
  std::string name;
  int32_t ttl = 0;  // the unsigned TTL as a signed 32-bit number
  std::string className;
  std::string type;  // the type's name, or its code as decimal text
  std::string data;
  int64_t pref = 0;
};

// The question row: the name and type text as the caller gave them.
DnsRow QuestionRow(const std::string& name, const std::string& typeText);

// The records of the answer, authority and additional sections in message
// order, after the one question. A column that a record type does not set
// keeps the previous row's value, starting from `question`: the list's
// columns are variables that keep their value between rows. A message
// shorter than the header has no records.
std::vector<DnsRow> ParseRecords(const uint8_t* message, size_t length, const DnsRow& question);

struct MailExchange {
  int16_t preference = 0;
  std::string host;
};

// The MX records of the answer section with at least 3 bytes of data, in
// message order.
std::vector<MailExchange> ParseMailExchanges(const uint8_t* message, size_t length);

// The class names of the result list: IN, CS, CH, HS, any other "xx".
const char* ClassName(uint16_t recordClass);

}  // namespace resolve
