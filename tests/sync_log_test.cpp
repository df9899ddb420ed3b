// What the log says of synchronisations: each change once, and a flapping CAD service cut
// down to a few lines a minute with the rest summed up.
#include "core/sync_log.hpp"

#include <gtest/gtest.h>

namespace telvo {
namespace {

using core::SyncLog;
using core::SyncOutcome;
using namespace std::chrono_literals;

const std::string kFailed = "CAD synchronisation failed: TELVO API 503: try later";
const std::string kRecovered = "CAD synchronisation recovered";
const std::string kEnded =
    "CAD session ended (401): waiting for the CAD page to hand over a new one";

// Feeds outcomes to one log as a run of synchronisations would, `every` apart, and gives
// every line written, in order.
struct Outcomes {
  SyncLog log;
  SyncOutcome last = SyncOutcome::None;
  SyncLog::Clock::time_point now{};

  std::vector<std::string> operator()(std::vector<SyncOutcome> outcomes,
                                      SyncLog::Clock::duration every = 3s) {
    std::vector<std::string> lines;
    for (auto outcome : outcomes) {
      const char* error = outcome == SyncOutcome::SessionEnded ? "TELVO API 401: expired"
                                                               : "TELVO API 503: try later";
      for (auto& line : log.record(last, outcome, outcome == SyncOutcome::Ok ? "" : error, now))
        lines.push_back(std::move(line));
      last = outcome;
      now += every;
    }
    return lines;
  }
};

constexpr auto Ok = SyncOutcome::Ok;
constexpr auto Failed = SyncOutcome::Failed;
constexpr auto Ended = SyncOutcome::SessionEnded;

TEST(SyncLog, EachChangeOnceAndNothingWhileNothingChanges) {
  Outcomes run;
  EXPECT_EQ(run({Ok, Ok, Failed, Failed, Failed, Ok, Ok, Ended, Ended, Ok}),
            (std::vector<std::string>{kFailed, kRecovered, kEnded, kRecovered}));
  // A first synchronisation that fails says so; the first success of all says nothing.
  Outcomes fresh;
  EXPECT_EQ(fresh({Failed}), std::vector<std::string>{kFailed});
}

TEST(SyncLog, AFlappingServiceWritesAFewLinesAMinuteAndSumsUpTheRest) {
  Outcomes run;
  // Twenty changes within a minute: six are written, the rest wait for the minute's end.
  std::vector<SyncOutcome> flapping;
  for (int i = 0; i < 10; ++i) {
    flapping.push_back(Failed);
    flapping.push_back(Ok);
  }
  const auto lines = run(flapping, 2s);
  ASSERT_EQ(lines.size(), size_t(SyncLog::kLinesPerPeriod));
  EXPECT_EQ(lines.front(), kFailed);
  EXPECT_EQ(lines.back(), kRecovered);
  // Still within the minute: the same outcome adds nothing.
  EXPECT_TRUE(run({Ok, Ok}, 2s).empty());
  // Once the minute is over, the next synchronisation tells the seven failures held back.
  run.now += 60s;
  EXPECT_EQ(run({Ok}), std::vector<std::string>{
                           "CAD synchronisation failed 7 more times within a minute (last error: "
                           "TELVO API 503: try later); working again"});
  // And the next minute starts afresh.
  EXPECT_EQ(run({Failed}), std::vector<std::string>{kFailed});
}

TEST(SyncLog, TheSummaryTellsAFailureThatLastsAndComesBeforeTheNextChange) {
  Outcomes run;
  std::vector<SyncOutcome> flapping;
  for (int i = 0; i < 4; ++i) {
    flapping.push_back(Failed);
    flapping.push_back(Ok);
  }
  flapping.push_back(Ended);
  EXPECT_EQ(run(flapping, 1s).size(), size_t(SyncLog::kLinesPerPeriod));
  run.now += 60s;
  // The session ended in the held part; the minute is told before the next change.
  EXPECT_EQ(run({Ok}), (std::vector<std::string>{
                           "CAD synchronisation failed 2 more times within a minute (last error: "
                           "TELVO API 401: expired); still failing",
                           kRecovered}));
}

TEST(SyncLog, AHeldRecoveryAloneIsToldAsARecovery) {
  Outcomes run;
  // The sixth change written is the session's end; the seventh, a recovery, is held.
  EXPECT_EQ(run({Failed, Ok, Failed, Ok, Failed, Ended, Ok}, 1s).back(), kEnded);
  run.now += 60s;
  EXPECT_EQ(run({Ok}), std::vector<std::string>{kRecovered});
}

TEST(SyncLog, OneHeldFailureIsToldOnce) {
  Outcomes run;
  EXPECT_EQ(run({Failed, Ok, Failed, Ok, Failed, Ok, Failed, Ok}, 1s).size(),
            size_t(SyncLog::kLinesPerPeriod));
  run.now += 60s;
  EXPECT_EQ(run({Ok}), (std::vector<std::string>{
                           "CAD synchronisation failed once more within a minute (last error: "
                           "TELVO API 503: try later); working again"}));
}

}  // namespace
}  // namespace telvo
