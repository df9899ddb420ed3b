#pragma once
// A moment: wall-clock time for display plus a monotonic reading for elapsed time,
// so that a change of the system clock does not disturb ages and timeouts.
#include <chrono>
#include <cstdint>
#include <string>

namespace telvo::core {

struct Time {
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point mono{};

  static Time now();
  bool isZero() const { return wall.time_since_epoch().count() == 0; }
  // Elapsed time since this moment on the monotonic clock.
  std::chrono::nanoseconds elapsed() const;
};

// RFC 3339 with up to nine fractional digits, trailing zeros dropped, in the local zone
// ("Z" when its offset is zero).
std::string formatRFC3339Local(std::chrono::system_clock::time_point t);
// The same in UTC, always ending in "Z".
std::string formatRFC3339UTC(std::chrono::system_clock::time_point t);
// Log line prefix: "YYYY/MM/DD hh:mm:ss" in local time.
std::string formatLogStamp(std::chrono::system_clock::time_point t);

}  // namespace telvo::core
