#pragma once
// What the log says of synchronisations: a line when the outcome changes (the first failure
// of a run, with its error; the session's end; the recovery), never a line per poll. A CAD
// service that flaps changes the outcome every few seconds: then at most kLinesPerPeriod such
// lines are written a period, and the changes beyond are told in one line once it is over.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::core {

// How a synchronisation ended.
enum class SyncOutcome { None, Ok, Failed, SessionEnded };

class SyncLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerPeriod = 6;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  // The lines to write for a synchronisation that ended with `outcome` (`error` its text when
  // it failed), the one before having ended with `before`: none while nothing changes. Called
  // for every synchronisation, so that a period's held changes are told soon after it ends.
  std::vector<std::string> record(SyncOutcome before, SyncOutcome outcome, std::string_view error,
                                  Clock::time_point now);

 private:
  Clock::time_point periodStart_{};
  int written_ = 0;
  // Changes held back in this period: all of them, and those that were a failure.
  uint64_t heldChanges_ = 0;
  uint64_t heldFailures_ = 0;
  std::string heldError_;
};

}  // namespace telvo::core
