#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

CFPropertyListRef Parse(const std::string& text, std::string* error = nullptr) {
  CFHold<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), text.size()));
  CFStringRef errorText = nullptr;
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, data, 0, &errorText);
  if (error != nullptr) *error = errorText != nullptr ? TextOf(errorText) : "";
  if (errorText != nullptr) CFRelease(errorText);
  return list;
}

std::string Wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

std::string Repeated(const std::string& unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Levels of arrays and dictionaries in a list that was read; the reader
// caps the nesting, so the walk is bounded.
int ContainerDepth(CFTypeRef value) {
  CFTypeID type = CFGetTypeID(value);
  int deepest = 0;
  if (type == CFArrayGetTypeID()) {
    auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
      deepest = std::max(deepest, ContainerDepth(CFArrayGetValueAtIndex(array, i)));
    return deepest + 1;
  }
  if (type == CFDictionaryGetTypeID()) {
    auto dictionary = static_cast<CFDictionaryRef>(value);
    std::vector<const void*> values(static_cast<size_t>(CFDictionaryGetCount(dictionary)));
    CFDictionaryGetKeysAndValues(dictionary, nullptr, values.data());
    for (const void* item : values) deepest = std::max(deepest, ContainerDepth(item));
    return deepest + 1;
  }
  return 0;
}

TEST(RuntimePropertyLists, PayloadRoundTripsThroughTheWriter) {
  CFHold<CFMutableDictionaryRef> root(
      CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFHold<CFMutableArrayRef> rows(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  const UInt8 binary[] = {0, 1, 2, 255};
  for (int r = 0; r < 3; ++r) {
    CFHold<CFMutableArrayRef> row(CFArrayCreateMutable(nullptr, 2, &kCFTypeArrayCallBacks));
    CFHold<CFStringRef> text(Str(("row " + std::to_string(r) + " <&>").c_str()));
    CFHold<CFDataRef> data(CFDataCreate(nullptr, binary, sizeof binary));
    CFArrayAppendValue(row, text);
    CFArrayAppendValue(row, data);
    CFArrayAppendValue(rows, row);
  }
  CFHold<CFStringRef> key(Str("rows"));
  CFHold<CFStringRef> header(Str("Content"));
  CFHold<CFStringRef> headerValue(Str("text"));
  CFDictionaryAddValue(root, header, headerValue);
  CFDictionaryAddValue(root, key, rows);

  CFHold<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, root));
  ASSERT_NE(xml.get(), nullptr);
  std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));
  EXPECT_NE(text.find("<plist"), std::string::npos);

  CFHold<CFPropertyListRef> back(Parse(text));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_TRUE(CFEqual(back, root));
  auto dict = static_cast<CFDictionaryRef>(back.get());
  const void* keys[2];
  CFDictionaryGetKeysAndValues(dict, keys, nullptr);
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(keys[0])), "Content");
  auto backRows = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, key));
  ASSERT_EQ(CFArrayGetCount(backRows), 3);
  auto row = static_cast<CFArrayRef>(CFArrayGetValueAtIndex(backRows, 2));
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(row, 0))), "row 2 <&>");
  auto data = static_cast<CFDataRef>(CFArrayGetValueAtIndex(row, 1));
  ASSERT_EQ(CFDataGetLength(data), 4);
  EXPECT_EQ(CFDataGetBytePtr(data)[3], 255);
}

TEST(RuntimePropertyLists, OtherValueKindsAreRead) {
  CFHold<CFPropertyListRef> list(
      Parse(Wrap("<dict><key>n</key><integer>42</integer><key>r</key><real>1.5</real>"
                 "<key>b</key><true/><key>d</key><date>2001-01-01T00:01:00Z</date></dict>")));
  ASSERT_NE(list.get(), nullptr);
  auto dict = static_cast<CFDictionaryRef>(list.get());
  CFHold<CFStringRef> n(Str("n")), r(Str("r")), b(Str("b")), d(Str("d"));
  int64_t integer = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, n)), kCFNumberSInt64Type, &integer));
  EXPECT_EQ(integer, 42);
  EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(dict, r)), CFNumberGetTypeID());
  EXPECT_EQ(CFDictionaryGetValue(dict, b), kCFBooleanTrue);
  EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(dict, d))), 60.0);
}

TEST(RuntimePropertyLists, NegativeIntegersWriteAsTheyRead) {
  CFHold<CFPropertyListRef> list(Parse(Wrap("<dict><key>n</key><integer>-42</integer></dict>")));
  ASSERT_NE(list.get(), nullptr);
  CFHold<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, list));
  std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));
  EXPECT_NE(text.find("<integer>-42</integer>"), std::string::npos) << text;
}

TEST(RuntimePropertyLists, RefusedInputs) {
  std::string deep;
  for (int i = 0; i < 80; ++i) deep += "<array>";
  for (int i = 0; i < 80; ++i) deep += "</array>";
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"not a property list", "hello"},
      {"binary form", "bplist00\x01\x02"},
      {"entity declaration",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
      {"unfinished document", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
      {"too deep", Wrap(deep)},
      {"NUL byte in a key", Wrap(std::string("<dict><key>n\0\0</key><integer>1</integer></dict>", 47))},
      {"NUL character reference", Wrap("<dict><key>k</key><string>a&#0;b</string></dict>")},
      {"hexadecimal NUL reference", Wrap("<dict><key>k</key><string>a&#x00;b</string></dict>")},
  };
  for (const Case& c : cases) {
    std::string error;
    CFPropertyListRef list = Parse(c.text, &error);
    EXPECT_EQ(list, nullptr) << c.label;
    if (list != nullptr) CFRelease(list);
    EXPECT_NE(error, "") << c.label;
  }
}

// Ways to open a level while text that looks like its closing tag sits
// where the parser does not read tags: each unit opens one level, and the
// closing tag really closes it.
struct HidingTrick {
  const char* label;
  const char* unit;
  const char* closing;
};
const HidingTrick kHidingTricks[] = {
    {"a comment", "<array><!--</array>-->", "</array>"},
    {"a comment in a dictionary", "<dict><key>k</key><!--</dict>-->", "</dict>"},
    {"a processing instruction", "<array><?hide </array>?>", "</array>"},
    {"a quoted end in a processing instruction", "<array><?hide \"?></array>\"?>", "</array>"},
    {"a document type line", "<array><!DOCTYPE </array>", "</array>"},
    {"a quoted name in a document type line", "<array><!DOCTYPE hide \"</array>\">", "</array>"},
    {"a quoted '>' in an attribute", "<array hide=\"></array>\">", "</array>"},
    {"a quoted '/>' in an attribute", "<array hide=\"/>\">", "</array>"},
    {"CDATA in a value", "<array><string><![CDATA[</array>]]></string>", "</array>"},
    {"a comment in a value", "<array><key><!--</array>--></key>", "</array>"},
    {"an empty root that takes the values after it", "<array/>", ""},
};

TEST(RuntimePropertyLists, NestingCountsAsTheParserNestsWhateverHidesIt) {
  const int limit = 64;  // the reader's documented depth
  for (const HidingTrick& trick : kHidingTricks) {
    SCOPED_TRACE(trick.label);
    const bool emptyRoot = std::string(trick.closing).empty();
    // An empty root holds the arrays that follow it: one level of its own.
    auto nested = [&](int levels) {
      if (emptyRoot) return Wrap("<array/>" + Repeated("<array>", levels - 1) + Repeated("</array>", levels - 1));
      return Wrap(Repeated(trick.unit, levels) + Repeated(trick.closing, levels));
    };
    std::string error;
    CFPropertyListRef list = Parse(nested(limit), &error);
    ASSERT_NE(list, nullptr) << error;
    EXPECT_EQ(ContainerDepth(list), limit);
    CFRelease(list);

    list = Parse(nested(limit + 1), &error);
    EXPECT_EQ(list, nullptr);
    if (list != nullptr) CFRelease(list);
    EXPECT_EQ(error, "the property list nests too deep");

    // Six megabytes of it, under the size cap: deep enough that a parser
    // left to nest it would overflow the stack when it frees the tree.
    std::string unit = emptyRoot ? "<array>" : trick.unit;
    std::string attack = Wrap((emptyRoot ? "<array/>" : "") + Repeated(unit, (6u << 20) / unit.size()));
    list = Parse(attack, &error);
    EXPECT_EQ(list, nullptr);
    if (list != nullptr) CFRelease(list);
    EXPECT_EQ(error, "the property list nests too deep");
  }
}

// A dictionary given a key twice keeps the later value; the parser builds
// the earlier one first and frees it recursively, so its levels count
// toward the limit though the list that comes back is flat.
TEST(RuntimePropertyLists, AValueReplacedUnderItsKeyStillCountsTowardTheNesting) {
  const int limit = 64;
  const char* const spellings[] = {"k", "&#107;", "<![CDATA[k]]>", "<!-- -->k"};
  for (const char* again : spellings) {
    SCOPED_TRACE(again);
    auto replaced = [&](int levels) {
      return Wrap("<dict><key>k</key>" + Repeated("<array>", levels - 1) + Repeated("</array>", levels - 1) + "<key>" +
                  again + "</key><true/></dict>");
    };
    std::string error;
    CFHold<CFPropertyListRef> list(Parse(replaced(limit), &error));
    ASSERT_NE(list.get(), nullptr) << error;
    ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
    auto dict = static_cast<CFDictionaryRef>(list.get());
    CFHold<CFStringRef> k(Str("k"));
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);
    EXPECT_EQ(CFDictionaryGetValue(dict, k), kCFBooleanTrue);
    EXPECT_EQ(ContainerDepth(list), 1);

    CFPropertyListRef deeper = Parse(replaced(limit + 1), &error);
    EXPECT_EQ(deeper, nullptr);
    if (deeper != nullptr) CFRelease(deeper);
    EXPECT_EQ(error, "the property list nests too deep");
  }
}

// Text that only looks like tags (inside comments, processing
// instructions, document type lines, quoted attributes, CDATA) is read as
// the parser reads it: it closes nothing and opens nothing.
TEST(RuntimePropertyLists, MarkupThatTheParserSkipsIsNotCounted) {
  struct Case {
    const char* label;
    const char* body;
    CFIndex count;  // items of the root
  } cases[] = {
      {"comment", "<array><!--</array>--><string>a</string></array>", 1},
      {"comment before the root", "<!--<array><array>--><array><string>a</string></array>", 1},
      {"processing instruction", "<array><?pi \"?>\" </array> ?><string>a</string></array>", 1},
      {"document type line", "<array><!DOCTYPE x \"</array>\"><string>a</string></array>", 1},
      {"attribute", "<array a=\"></array><array>\"><string>a</string></array>", 1},
      {"attribute that ends like an empty tag", "<array a=\"/>\"><string>a</string><string>b</string></array>", 2},
      {"CDATA", "<array><string><![CDATA[</array><array>]]></string></array>", 1},
      {"dictionary", "<dict><key>k</key><!--</dict>--><string>v</string></dict>", 1},
      {"empty root", "<array/><string>a</string><string>b</string>", 2},
      {"text after the root closes", "<array></array><dict><dict><dict>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    CFHold<CFPropertyListRef> list(Parse(Wrap(c.body), &error));
    ASSERT_NE(list.get(), nullptr) << error;
    CFTypeID type = CFGetTypeID(list);
    ASSERT_TRUE(type == CFArrayGetTypeID() || type == CFDictionaryGetTypeID());
    CFIndex count = type == CFArrayGetTypeID() ? CFArrayGetCount(static_cast<CFArrayRef>(list.get()))
                                               : CFDictionaryGetCount(static_cast<CFDictionaryRef>(list.get()));
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ContainerDepth(list), 1);
  }
}

TEST(RuntimePropertyLists, TheStandardDocumentTypeLineIsAccepted) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>\n";
  CFHold<CFPropertyListRef> list(Parse(text));
  ASSERT_NE(list.get(), nullptr);
  EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(list.get())), 1);
}

}  // namespace
