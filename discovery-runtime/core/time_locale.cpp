// Absolute time, and the locale, calendar, time zone and date formatter
// objects. They answer from the process's environment (LANG, TZ) and the
// system's zone files; nothing in them changes after it is made.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery-runtime/core/internal.h"

namespace cfrt {

namespace {

constexpr double kUnixToAbsolute = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01

// Absolute time follows the wall clock at the moment the library loads and
// then the monotonic clock, so that it never runs backwards when the system
// clock is set.
double WallAtLoadMinusMonotonic() {
  timeval now{};
  gettimeofday(&now, nullptr);
  double wall = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6 - kUnixToAbsolute;
  return wall - MonotonicSeconds();
}
const double absoluteOffset = WallAtLoadMinusMonotonic();

class Locale final : public Object {
 public:
  explicit Locale(std::string identifier) : Object(kTypeLocale), identifier(StringFromUtf8(identifier)) {}
  Ref<String> identifier;
};

class TimeZone final : public Object {
 public:
  explicit TimeZone(std::string zoneName) : Object(kTypeTimeZone), name(StringFromUtf8(zoneName)) {}
  Ref<String> name;
};

class Calendar final : public Object {
 public:
  explicit Calendar(Ref<TimeZone> zone) : Object(kTypeCalendar), zone(std::move(zone)) {}
  Ref<TimeZone> zone;
};

class DateFormatter final : public Object {
 public:
  DateFormatter(Ref<Locale> locale, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle)
      : Object(kTypeDateFormatter), locale(std::move(locale)), dateStyle(dateStyle), timeStyle(timeStyle) {}
  Ref<Locale> locale;
  const CFDateFormatterStyle dateStyle;
  const CFDateFormatterStyle timeStyle;
};

std::string CurrentLocaleIdentifier() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string id(value);
    id = id.substr(0, id.find_first_of(".@"));
    if (id == "C" || id == "POSIX") return "en_US_POSIX";
    std::string clean;
    for (char c : id)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') clean.push_back(c);
    if (!clean.empty()) return clean;
  }
  return "en_US_POSIX";
}

std::string CurrentZoneName() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && *tz != '\0') return std::string(tz[0] == ':' ? tz + 1 : tz);
  char target[PATH_MAX] = {};
  ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    size_t at = path.find("zoneinfo/");
    if (at != std::string::npos) return path.substr(at + 9);
  }
  return "GMT";
}

}  // namespace

}  // namespace cfrt

using namespace cfrt;

extern "C" {

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void) { return MonotonicSeconds() + absoluteOffset; }

CFLocaleRef CFLocaleCopyCurrent(void) {
  return reinterpret_cast<CFLocaleRef>(static_cast<Object*>(new Locale(CurrentLocaleIdentifier())));
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef ref) {
  auto* locale = As<Locale>(ref, kTypeLocale);
  return locale != nullptr ? reinterpret_cast<CFStringRef>(static_cast<Object*>(locale->identifier.get())) : nullptr;
}

CFCalendarRef CFCalendarCopyCurrent(void) {
  Ref<TimeZone> zone(new TimeZone(CurrentZoneName()));
  return reinterpret_cast<CFCalendarRef>(static_cast<Object*>(new Calendar(std::move(zone))));
}

CFTimeZoneRef CFCalendarCopyTimeZone(CFCalendarRef ref) {
  auto* calendar = As<Calendar>(ref, kTypeCalendar);
  if (calendar == nullptr) return nullptr;
  calendar->zone->Retain();
  return reinterpret_cast<CFTimeZoneRef>(static_cast<Object*>(calendar->zone.get()));
}

CFStringRef CFTimeZoneGetName(CFTimeZoneRef ref) {
  auto* zone = As<TimeZone>(ref, kTypeTimeZone);
  return zone != nullptr ? reinterpret_cast<CFStringRef>(static_cast<Object*>(zone->name.get())) : nullptr;
}

// The offset of the process's local zone (the only zone these objects name).
CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef ref, CFAbsoluteTime at) {
  if (As<TimeZone>(ref, kTypeTimeZone) == nullptr) return 0;
  time_t when = static_cast<time_t>(at + kUnixToAbsolute);
  tm local{};
  localtime_r(&when, &local);
  return static_cast<CFTimeInterval>(local.tm_gmtoff);
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef localeRef, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
  auto* locale = As<Locale>(localeRef, kTypeLocale);
  Ref<Locale> kept =
      locale != nullptr ? Ref<Locale>::Retained(locale) : Ref<Locale>(new Locale(CurrentLocaleIdentifier()));
  return reinterpret_cast<CFDateFormatterRef>(
      static_cast<Object*>(new DateFormatter(std::move(kept), dateStyle, timeStyle)));
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef ref, CFAbsoluteTime at) {
  auto* formatter = As<DateFormatter>(ref, kTypeDateFormatter);
  if (formatter == nullptr) return nullptr;
  static const char* const kDateFormats[] = {"", "%m/%d/%y", "%b %d, %Y", "%B %d, %Y", "%A, %B %d, %Y"};
  static const char* const kTimeFormats[] = {"", "%H:%M", "%H:%M:%S", "%H:%M:%S %Z", "%H:%M:%S %Z"};
  auto pick = [](CFDateFormatterStyle style, const char* const* table) {
    return style >= 0 && style <= 4 ? table[style] : "";
  };
  std::string format = pick(formatter->dateStyle, kDateFormats);
  std::string timePart = pick(formatter->timeStyle, kTimeFormats);
  if (!format.empty() && !timePart.empty()) format += " ";
  format += timePart;
  time_t when = static_cast<time_t>(at + kUnixToAbsolute);
  tm local{};
  localtime_r(&when, &local);
  char text[128] = {};
  if (!format.empty()) strftime(text, sizeof text, format.c_str(), &local);
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

}  // extern "C"
