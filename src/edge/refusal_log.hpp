#pragma once
// Log lines for refused connections that a flood of them cannot multiply: the first refusal
// of each reason is written whole, the rest are counted and summed up in one line per period.
// A reason names its account ("belongs to user id 1001, not 1000"), so each cause and
// account gets its own first line and count. On Windows the log is a small rolling file:
// a flood must not roll earlier lines away.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"

namespace telvo::edge {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;

  // Reasons kept apart at most, the last place shared by every further one.
  static constexpr size_t kMaxReasons = 32;

  // `write` takes each line (empty: core::logLine); `now` tells the time (empty: the
  // steady clock).
  explicit RefusalLog(Clock::duration period, Sink write = {},
                      std::function<Clock::time_point()> now = {});

  // One refused connection from `peer` ("127.0.0.1:40000"), for `reason` (which names no
  // address, so that refusals of one kind share it).
  void refused(std::string_view peer, std::string_view reason);
  // Writes the counts whose period has ended. Returns when the next count falls due, if any
  // refusal is still uncounted: call again then, or the last count of a burst is never told.
  std::optional<Clock::time_point> flush();

 private:
  struct Reason {
    Clock::time_point since;  // when the first line or the last count was written
    uint64_t unreported = 0;
  };

  std::optional<Clock::time_point> flushLocked(Clock::time_point now) REQUIRES(mu_);

  const Clock::duration period_;
  Sink write_;
  std::function<Clock::time_point()> now_;
  base::Mutex mu_;
  std::map<std::string, Reason, std::less<>> reasons_ GUARDED_BY(mu_);
};

}  // namespace telvo::edge
