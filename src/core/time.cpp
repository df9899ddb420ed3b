#include "core/time.hpp"

#include <fmt/format.h>

#include <ctime>

#include "platform/platform.hpp"

namespace telvo::core {

namespace {

struct Split {
  std::tm tm{};
  long utcOffset = 0;  // seconds east of UTC
  long nanos = 0;
};

Split split(std::chrono::system_clock::time_point t, bool utc) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  platform::CalendarTime cal =
      utc ? platform::utcCalendarTime(secs) : platform::localCalendarTime(secs);
  return Split{cal.fields, cal.utcOffsetSeconds, frac};
}

std::string format(std::chrono::system_clock::time_point t, bool utc) {
  Split s = split(t, utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", s.tm.tm_year + 1900,
                                s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min,
                                s.tm.tm_sec);
  if (s.nanos != 0) {
    std::string frac = fmt::format("{:09}", s.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long offset = s.utcOffset;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", sign, abs / 3600, (abs / 60) % 60);
  }
  return out;
}

}  // namespace

Time Time::now() {
  return Time{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
}

std::chrono::nanoseconds Time::elapsed() const {
  return std::chrono::steady_clock::now() - mono;
}

std::string formatRFC3339Local(std::chrono::system_clock::time_point t) { return format(t, false); }

std::string formatRFC3339UTC(std::chrono::system_clock::time_point t) { return format(t, true); }

std::string formatLogStamp(std::chrono::system_clock::time_point t) {
  Split s = split(t, false);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec);
}

}  // namespace telvo::core
