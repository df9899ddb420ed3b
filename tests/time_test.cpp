#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/time.hpp"
#include "platform/platform.hpp"
#include "support/system.hpp"

namespace telvo::core {
namespace {

// Runs with TZ set to a fixed zone and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) : old_(platform::getEnv("TZ")) { testing::setTimeZone(tz); }
  ~ZoneGuard() { testing::setTimeZone(old_); }

 private:
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point at(int64_t seconds, int64_t nanos) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(Time, RFC3339WithTrimmedFractionAndLocalOffset) {
  const int64_t t = 1781568000;  // 2026-06-16T00:00:00Z
  {
    ZoneGuard zone("UTC0");
    EXPECT_EQ(formatRFC3339Local(at(t, 0)), "2026-06-16T00:00:00Z");
    EXPECT_EQ(formatRFC3339Local(at(t, 120000000)), "2026-06-16T00:00:00.12Z");
  }
  {
    ZoneGuard zone("XST+05:30");  // five and a half hours west of UTC
    EXPECT_EQ(formatRFC3339Local(at(t, 1000)), "2026-06-15T18:30:00.000001-05:30");
    EXPECT_EQ(formatRFC3339UTC(at(t, 999999999)), "2026-06-16T00:00:00.999999999Z");
    EXPECT_EQ(formatLogStamp(at(t, 0)), "2026/06/15 18:30:00");
  }
}

TEST(Time, ElapsedUsesTheMonotonicReading) {
  Time t = Time::now();
  t.wall += std::chrono::hours(1);  // a wall-clock jump does not change the age
  EXPECT_LT(t.elapsed(), std::chrono::seconds(1));
  EXPECT_FALSE(t.isZero());
  EXPECT_TRUE(Time{}.isZero());
}

}  // namespace
}  // namespace telvo::core
