#include "resolve/dns_message.h"

#include <cstring>

namespace resolve {

// ---- Cursor ----------------------------------------------------------------------

uint8_t MessageCursor::ReadU8() {
  if (remaining() < 1) return Fail(), 0;
  return message_[position_++];
}

uint16_t MessageCursor::ReadU16() {
  if (remaining() < 2) return Fail(), 0;
  uint16_t value = static_cast<uint16_t>(message_[position_] << 8 | message_[position_ + 1]);
  position_ += 2;
  return value;
}

uint32_t MessageCursor::ReadU32() {
  if (remaining() < 4) return Fail(), 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | message_[position_ + i];
  position_ += 4;
  return value;
}

bool MessageCursor::Skip(size_t count) {
  if (remaining() < count) return Fail();
  position_ += count;
  return true;
}

bool MessageCursor::SkipName() {
  // Every step moves at least one byte, so the message's length bounds the loop.
  while (ok_) {
    uint8_t length = ReadU8();
    if (!ok_) return false;
    if (length == 0) return true;
    if ((length & 0xC0) != 0) return Skip(1);
    if (!Skip(length)) return false;
  }
  return false;
}

// ---- Query -------------------------------------------------------------------------

std::vector<uint8_t> EncodeName(const std::string& name) {
  std::vector<uint8_t> encoded;
  if (name == ".") return {0};
  std::string text = name;
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return {};
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    size_t length = end - start;
    if (length == 0 || length > kMaxLabel) return {};
    encoded.push_back(static_cast<uint8_t>(length));
    encoded.insert(encoded.end(), text.begin() + static_cast<std::ptrdiff_t>(start),
                   text.begin() + static_cast<std::ptrdiff_t>(end));
    if (encoded.size() + 1 > kMaxEncodedName) return {};
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  encoded.push_back(0);
  return encoded;
}

std::vector<uint8_t> BuildQuery(uint16_t id, const std::string& name, uint16_t type) {
  std::vector<uint8_t> qname = EncodeName(name);
  if (qname.empty()) return {};
  std::vector<uint8_t> query = {
      static_cast<uint8_t>(id >> 8),
      static_cast<uint8_t>(id),
      0x01,
      0x00,  // standard query, recursion desired
      0,
      1,  // QDCOUNT
      0,
      0,
      0,
      0,
      0,
      0,
  };
  query.insert(query.end(), qname.begin(), qname.end());
  const uint8_t tail[4] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, kClassIn};
  query.insert(query.end(), tail, tail + 4);
  return query;
}

// ---- Names ---------------------------------------------------------------------------

std::string DecodeName(const uint8_t* message, size_t length, size_t position) {
  std::string text;
  int pointers = 0;
  for (int labels = 0; labels < kMaxNameLabels && position < length;) {
    uint8_t labelLength = message[position];
    if (labelLength == 0) break;
    if ((labelLength & 0xC0) != 0) {
      if (position + 1 >= length) break;
      size_t target = static_cast<size_t>(labelLength & 0x3F) << 8 | message[position + 1];
      if (target >= length || ++pointers > kMaxNamePointers) break;
      position = target;
      continue;
    }
    if (labelLength > length - position - 1) break;  // the label runs past the end
    const char* label = reinterpret_cast<const char*>(message + position + 1);
    // Host text ends at a NUL byte; a name does too, rather than carry one.
    const void* nul = std::memchr(label, 0, labelLength);
    size_t kept = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - label) : labelLength;
    if (kept > 0) {
      if (labels > 0) text += '.';
      text.append(label, kept);
    }
    if (nul != nullptr) break;
    ++labels;
    position += 1 + static_cast<size_t>(labelLength);
    if (text.size() >= kMaxNameText) break;
  }
  if (text.size() > kMaxNameText) text.resize(kMaxNameText);
  return text;
}

// ---- Records ---------------------------------------------------------------------------

const char* ClassName(uint16_t recordClass) {
  static constexpr const char* kClassNames[] = {"IN", "CS", "CH", "HS"};
  if (recordClass >= 1 && recordClass <= 4) return kClassNames[recordClass - 1];
  return "xx";
}

namespace {

enum class DataRule {
  Address,       // dotted address, when RDLENGTH >= 4
  Name,          // DecodeName at RDATA
  MailExchange,  // DecodeName at RDATA + 2, when RDLENGTH >= 3
  Text,          // RDATA bytes up to the first NUL
};

enum class PrefRule {
  AddressNumber,  // the address, first byte most significant, when RDLENGTH >= 4
  Zero,
  Preference,  // signed 16-bit preference, when RDLENGTH >= 3
  Keep,
};

struct RecordRule {
  uint16_t type;
  const char* name;
  DataRule data;
  PrefRule pref;
};

constexpr RecordRule kRecordRules[] = {
    {1, "A", DataRule::Address, PrefRule::AddressNumber}, {2, "NS", DataRule::Name, PrefRule::Zero},
    {5, "CNAME", DataRule::Name, PrefRule::Zero},         {6, "SOA", DataRule::Name, PrefRule::Zero},
    {11, "WKS", DataRule::Address, PrefRule::Zero},       {12, "PTR", DataRule::Name, PrefRule::Keep},
    {14, "MINFO", DataRule::Name, PrefRule::Keep},        {15, "MX", DataRule::MailExchange, PrefRule::Preference},
    {13, "HINFO", DataRule::Text, PrefRule::Keep},        {16, "TXT", DataRule::Text, PrefRule::Keep},
};

constexpr RecordRule kOtherRecord = {0, nullptr, DataRule::Text, PrefRule::Keep};

const RecordRule& RuleOf(uint16_t type) {
  for (const RecordRule& rule : kRecordRules)
    if (rule.type == type) return rule;
  return kOtherRecord;
}

std::string DottedAddress(const uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// The fixed part of a resource record after its owner name.
struct RecordHead {
  uint16_t type = 0;
  uint16_t recordClass = 0;
  uint32_t ttl = 0;
  uint16_t dataLength = 0;
  size_t dataStart = 0;
};

// Reads one record's head and steps over its data; false when the record
// does not lie wholly inside the message.
bool ReadRecordHead(MessageCursor& cursor, RecordHead* head) {
  if (!cursor.SkipName()) return false;
  head->type = cursor.ReadU16();
  head->recordClass = cursor.ReadU16();
  head->ttl = cursor.ReadU32();
  head->dataLength = cursor.ReadU16();
  head->dataStart = cursor.position();
  return cursor.ok() && cursor.Skip(head->dataLength);
}

struct SectionCounts {
  uint32_t answers = 0;
  uint32_t authorities = 0;
  uint32_t additionals = 0;
  uint32_t total() const { return answers + authorities + additionals; }
};

// Reads the header and steps over the question; false when the message has
// no complete header and question.
bool OpenResponse(MessageCursor& cursor, SectionCounts* counts) {
  if (!cursor.Skip(6)) return false;  // ID, flags, QDCOUNT
  counts->answers = cursor.ReadU16();
  counts->authorities = cursor.ReadU16();
  counts->additionals = cursor.ReadU16();
  if (!cursor.ok() || counts->total() == 0) return false;
  return cursor.SkipName() && cursor.Skip(4);  // QTYPE, QCLASS
}

}  // namespace

DnsRow QuestionRow(const std::string& name, const std::string& typeText) {
  DnsRow row;
  row.rType = 1;
  row.name = name;
  row.ttl = 0;
  row.className = "IN";
  row.type = typeText;
  return row;
}

std::vector<DnsRow> ParseRecords(const uint8_t* message, size_t length, const DnsRow& question) {
  std::vector<DnsRow> rows;
  MessageCursor cursor(message, length);
  SectionCounts counts;
  if (!OpenResponse(cursor, &counts)) return rows;
  DnsRow previous = question;
  for (uint32_t index = 0; index < counts.total(); ++index) {
    size_t owner = cursor.position();
    RecordHead head;
    if (!ReadRecordHead(cursor, &head)) break;
    const uint8_t* data = message + head.dataStart;
    DnsRow row = previous;
    row.rType = index < counts.answers ? 2 : index < counts.answers + counts.authorities ? 3 : 4;
    row.name = DecodeName(message, length, owner);
    row.ttl = static_cast<int32_t>(head.ttl);
    row.className = ClassName(head.recordClass);
    const RecordRule& rule = RuleOf(head.type);
    row.type = rule.name != nullptr ? rule.name : std::to_string(head.type);
    switch (rule.data) {
      case DataRule::Address:
        if (head.dataLength >= 4) row.data = DottedAddress(data);
        break;
      case DataRule::Name:
        row.data = DecodeName(message, length, head.dataStart);
        break;
      case DataRule::MailExchange:
        if (head.dataLength >= 3) row.data = DecodeName(message, length, head.dataStart + 2);
        break;
      case DataRule::Text: {
        const void* nul = std::memchr(data, 0, head.dataLength);
        size_t textLength =
            nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : head.dataLength;
        row.data.assign(reinterpret_cast<const char*>(data), textLength);
        break;
      }
    }
    switch (rule.pref) {
      case PrefRule::AddressNumber:
        if (head.dataLength >= 4)
          row.pref = static_cast<int64_t>(static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                                          static_cast<uint32_t>(data[2]) << 8 | data[3]);
        break;
      case PrefRule::Zero:
        row.pref = 0;
        break;
      case PrefRule::Preference:
        if (head.dataLength >= 3) row.pref = static_cast<int16_t>(data[0] << 8 | data[1]);
        break;
      case PrefRule::Keep:
        break;
    }
    rows.push_back(row);
    previous = std::move(row);
  }
  return rows;
}

std::vector<MailExchange> ParseMailExchanges(const uint8_t* message, size_t length) {
  std::vector<MailExchange> hosts;
  MessageCursor cursor(message, length);
  SectionCounts counts;
  if (!OpenResponse(cursor, &counts)) return hosts;
  for (uint32_t index = 0; index < counts.total(); ++index) {
    RecordHead head;
    if (!ReadRecordHead(cursor, &head)) break;
    if (index >= counts.answers || head.type != kTypeMx || head.dataLength < 3) continue;
    const uint8_t* data = message + head.dataStart;
    MailExchange host;
    host.preference = static_cast<int16_t>(data[0] << 8 | data[1]);
    host.host = DecodeName(message, length, head.dataStart + 2);
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace resolve
