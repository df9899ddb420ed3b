// The log of refused connections under a flood: first line of each reason whole, then one
// count per period, driven by a clock of the test's own.
#include "edge/refusal_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::edge {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;

struct Fixture {
  Clock::time_point now{};
  std::vector<std::string> lines;
  RefusalLog log{60s, [this](std::string_view l) { lines.emplace_back(l); },
                 [this] { return now; }};
};

constexpr const char* kOther = "the connection belongs to user id 1001, not 1000";
constexpr const char* kThird = "the connection belongs to user id 1002, not 1000";
constexpr const char* kUnknown = "owner of the connection unknown: its socket is closed";

TEST(RefusalLog, FirstOfEachReasonWholeThenOneCountPerPeriod) {
  Fixture f;
  f.log.refused("127.0.0.1:40000", kOther);
  for (int i = 0; i < 1999; ++i) f.log.refused("127.0.0.1:40001", kOther);
  f.log.refused("[::1]:40002", kThird);
  f.log.refused("127.0.0.1:40003", kUnknown);
  ASSERT_EQ(f.lines, (std::vector<std::string>{
                         std::string("http: refused 127.0.0.1:40000: ") + kOther,
                         std::string("http: refused [::1]:40002: ") + kThird,
                         std::string("http: refused 127.0.0.1:40003: ") + kUnknown,
                     }));
  // The count falls due a period after the first line, and only where refusals were left out.
  auto due = f.log.flush();
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(*due, Clock::time_point{} + 60s);
  f.now += 59s;
  EXPECT_EQ(f.log.flush(), due);
  EXPECT_EQ(f.lines.size(), 3u);
  f.now += 1s;
  EXPECT_FALSE(f.log.flush().has_value());
  ASSERT_EQ(f.lines.size(), 4u);
  EXPECT_EQ(f.lines[3], std::string("http: refused 1999 more connections in 60 s: ") + kOther);

  // A flood that goes on gets one count a period, however many refusals it brings.
  for (int minute = 0; minute < 3; ++minute) {
    for (int i = 0; i < 500; ++i) {
      f.now += 100ms;
      f.log.refused("127.0.0.1:40004", kOther);
    }
    f.now += 10s;
    f.log.flush();
  }
  ASSERT_EQ(f.lines.size(), 7u);
  EXPECT_EQ(f.lines[4], std::string("http: refused 500 more connections in 60 s: ") + kOther);
  EXPECT_EQ(f.lines[6], std::string("http: refused 500 more connections in 60 s: ") + kOther);
}

TEST(RefusalLog, AfterAQuietPeriodTheNextRefusalIsWrittenWholeAgain) {
  Fixture f;
  f.log.refused("127.0.0.1:1", kOther);
  f.now += 30s;
  f.log.refused("127.0.0.1:2", kOther);
  // The count is written by the next refusal after the period, when no one flushed before.
  f.now += 31s;
  f.log.refused("127.0.0.1:3", kOther);
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[1], std::string("http: refused 1 more connection in 61 s: ") + kOther);
  // That refusal is counted in the next period; with none after it, it is told at its end.
  f.now += 60s;
  f.log.flush();
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[2], std::string("http: refused 1 more connection in 60 s: ") + kOther);
  // A whole period without refusals: the reason is forgotten.
  f.now += 60s;
  EXPECT_FALSE(f.log.flush().has_value());
  f.log.refused("127.0.0.1:4", kOther);
  ASSERT_EQ(f.lines.size(), 4u);
  EXPECT_EQ(f.lines[3], std::string("http: refused 127.0.0.1:4: ") + kOther);
}

TEST(RefusalLog, ReasonsBeyondTheLimitShareOneCount) {
  Fixture f;
  for (size_t i = 0; i < RefusalLog::kMaxReasons + 10; ++i)
    f.log.refused("127.0.0.1:1", "the connection belongs to user id " + std::to_string(2000 + i));
  // The last place holds every further reason.
  ASSERT_EQ(f.lines.size(), RefusalLog::kMaxReasons);
  EXPECT_EQ(f.lines.back(), "http: refused 127.0.0.1:1: refused for other reasons");
  f.now += 60s;
  f.log.flush();
  ASSERT_EQ(f.lines.size(), RefusalLog::kMaxReasons + 1);
  EXPECT_EQ(f.lines.back(), "http: refused 10 more connections in 60 s: refused for other reasons");
}

}  // namespace
}  // namespace telvo::edge
