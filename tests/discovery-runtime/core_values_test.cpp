#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

TEST(RuntimeStrings, MacRomanMapsEveryByteAndBack) {
  // Every byte 1..255 decodes to one character and encodes back to itself.
  char all[256];
  for (int i = 1; i < 256; ++i) all[i - 1] = static_cast<char>(i);
  all[255] = '\0';
  CFHold<CFStringRef> s(CFStringCreateWithCString(nullptr, all, kCFStringEncodingMacRoman));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(CFStringGetLength(s), 255);
  char back[256];
  ASSERT_TRUE(CFStringGetCString(s, back, sizeof back, kCFStringEncodingMacRoman));
  EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(RuntimeStrings, MacRomanTableEntries) {
  struct Case {
    const char* macRoman;
    const char* utf8;
  } cases[] = {
      {"\x80", "\xC3\x84"},      // A with diaeresis
      {"\xA5", "\xE2\x80\xA2"},  // bullet
      {"\xCA", "\xC2\xA0"},      // no-break space
      {"\xDB", "\xE2\x82\xAC"},  // euro sign
      {"\xF0", "\xEF\xA3\xBF"},  // Apple logo (private use)
      {"\xFF", "\xCB\x87"},      // caron
  };
  for (const Case& c : cases) {
    CFHold<CFStringRef> s(CFStringCreateWithCString(nullptr, c.macRoman, kCFStringEncodingMacRoman));
    EXPECT_EQ(TextOf(s), c.utf8) << static_cast<int>(static_cast<uint8_t>(c.macRoman[0]));
  }
}

TEST(RuntimeStrings, AsciiRefusesBytesAbove7F) {
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingASCII), nullptr);
  CFHold<CFStringRef> latin(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingISOLatin1));
  char buffer[16];
  EXPECT_FALSE(CFStringGetCString(latin, buffer, sizeof buffer, kCFStringEncodingASCII));
  EXPECT_EQ(CFStringGetCStringPtr(latin, kCFStringEncodingASCII), nullptr);
  // U+00E9 is 0x8E in MacRoman.
  ASSERT_TRUE(CFStringGetCString(latin, buffer, sizeof buffer, kCFStringEncodingMacRoman));
  EXPECT_STREQ(buffer, "caf\x8E");
}

TEST(RuntimeStrings, GetCStringNeedsRoomForTheTerminator) {
  CFHold<CFStringRef> s(Str("abcd"));
  char buffer[5];
  EXPECT_FALSE(CFStringGetCString(s, buffer, 4, kCFStringEncodingASCII));
  EXPECT_TRUE(CFStringGetCString(s, buffer, 5, kCFStringEncodingASCII));
  EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingASCII), "abcd");
}

TEST(RuntimeStrings, CompareAndLength) {
  CFHold<CFStringRef> a(Str("sockwell"));
  CFHold<CFStringRef> b(CFStringCreateWithCString(nullptr, "sockwell", kCFStringEncodingMacRoman));
  CFHold<CFStringRef> c(Str("sockwelm"));
  EXPECT_EQ(CFStringCompare(a, b, 0), kCFCompareEqualTo);
  EXPECT_EQ(CFStringCompare(a, c, 0), kCFCompareLessThan);
  EXPECT_EQ(CFStringCompare(c, a, 0), kCFCompareGreaterThan);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), CFHash(b));
  EXPECT_EQ(CFStringGetLength(a), 8);
  EXPECT_EQ(CFGetTypeID(a), CFStringGetTypeID());
  EXPECT_NE(CFGetTypeID(a), CFDataGetTypeID());
}

TEST(RuntimeDictionaries, KeepTheEarlierValueAndTheirOwnOrder) {
  CFHold<CFMutableDictionaryRef> d(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  const char* keys[] = {"zeta", "alpha", "mid", "alpha"};
  const char* values[] = {"1", "2", "3", "4"};
  for (int i = 0; i < 4; ++i) {
    CFHold<CFStringRef> k(Str(keys[i]));
    CFHold<CFStringRef> v(Str(values[i]));
    CFDictionaryAddValue(d, k, v);
  }
  EXPECT_EQ(CFDictionaryGetCount(d), 3);
  CFHold<CFStringRef> alpha(Str("alpha"));
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(CFDictionaryGetValue(d, alpha))), "2");
  CFHold<CFStringRef> absent(Str("absent"));
  EXPECT_EQ(CFDictionaryGetValue(d, absent), nullptr);
  const void* got[3];
  CFDictionaryGetKeysAndValues(d, got, nullptr);
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(got[0])), "zeta");
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(got[1])), "alpha");
  EXPECT_EQ(TextOf(static_cast<CFStringRef>(got[2])), "mid");
}

TEST(RuntimeArrays, TypeCallBacksRetainAndNoneDoNot) {
  CFStringRef s = Str("held");
  {
    CFHold<CFMutableArrayRef> retaining(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(retaining, s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFHold<CFMutableArrayRef> plain(CFArrayCreateMutable(nullptr, 0, nullptr));
    CFArrayAppendValue(plain, s);
    CFArrayInsertValueAtIndex(plain, 0, kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    EXPECT_EQ(CFArrayGetCount(plain), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(plain, 1), s);
    EXPECT_EQ(CFArrayGetValueAtIndex(plain, 2), nullptr);
    CFArrayRemoveAllValues(retaining);
    EXPECT_EQ(CFGetRetainCount(s), 1);
  }
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRelease(s);
}

TEST(RuntimeData, CopyAndNoCopy) {
  UInt8 bytes[4] = {1, 2, 0, 4};
  CFHold<CFDataRef> copied(CFDataCreate(nullptr, bytes, 4));
  CFHold<CFDataRef> borrowed(CFDataCreateWithBytesNoCopy(nullptr, bytes, 4, kCFAllocatorNull));
  bytes[0] = 9;
  EXPECT_EQ(CFDataGetBytePtr(copied)[0], 1);
  EXPECT_EQ(CFDataGetBytePtr(borrowed), bytes);
  EXPECT_EQ(CFDataGetLength(borrowed), 4);
}

TEST(RuntimeObjects, CountsAreAtomicAcrossThreads) {
  CFStringRef s = Str("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s] {
      for (int i = 0; i < 10000; ++i) {
        CFRetain(s);
        CFRelease(s);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRelease(s);
}

TEST(RuntimeTime, AbsoluteTimeIncreasesAndSetUpObjectsExist) {
  double first = CFAbsoluteTimeGetCurrent();
  EXPECT_GT(first, 7e8);  // after 2023 counted from 2001
  EXPECT_GE(CFAbsoluteTimeGetCurrent(), first);
  CFHold<CFCalendarRef> calendar(CFCalendarCopyCurrent());
  CFHold<CFTimeZoneRef> zone(CFCalendarCopyTimeZone(calendar));
  ASSERT_NE(zone.get(), nullptr);
  EXPECT_NE(TextOf(CFTimeZoneGetName(zone)), "");
  CFHold<CFLocaleRef> locale(CFLocaleCopyCurrent());
  CFHold<CFDateFormatterRef> formatter(
      CFDateFormatterCreate(nullptr, locale, kCFDateFormatterMediumStyle, kCFDateFormatterLongStyle));
  ASSERT_NE(formatter.get(), nullptr);
  CFHold<CFStringRef> text(CFDateFormatterCreateStringWithAbsoluteTime(nullptr, formatter, 0));
  EXPECT_NE(TextOf(text), "");
}

}  // namespace
