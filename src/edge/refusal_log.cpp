/*
 * Keeps one entry per refusal reason: when a line was last written for it and how many refusals
 * came since. A new reason is written at once, a known one is only counted, and flushLocked turns
 * the counts of ended periods into summary lines. Both public calls run it under the mutex and
 * read the clock inside the lock.
 */
#include "edge/refusal_log.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace telvo::edge {

namespace {
constexpr std::string_view kOtherReasons = "refused for other reasons";
}  // namespace

RefusalLog::RefusalLog(Clock::duration period, Sink write, std::function<Clock::time_point()> now)
    : period_(period),
      write_(write ? std::move(write) : Sink(core::logLine)),
      now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)) {}

void RefusalLog::refused(std::string_view peer, std::string_view reason) {
  base::MutexLock lock(mu_);
  const auto now = now_();
  // Runs before the lookup: a quiet reason whose period has ended is erased, which frees its place
  // and lets this refusal be written whole.
  flushLocked(now);
  // The last place is kept for every further reason.
  if (reasons_.size() >= kMaxReasons - 1 && reasons_.find(reason) == reasons_.end())
    reason = kOtherReasons;
  auto it = reasons_.find(reason);
  if (it != reasons_.end()) {
    ++it->second.unreported;
    return;
  }
  reasons_.emplace(std::string(reason), Reason{now, 0});
  write_(fmt::format("http: refused {}: {}", peer, reason));
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::flush() {
  base::MutexLock lock(mu_);
  return flushLocked(now_());
}

// With a period of 60 s and refusals at 0, 10 and 20 s, the first is written at once, a flush at
// 60 s reports 2 more, and one at 120 s with nothing new erases the entry.
std::optional<RefusalLog::Clock::time_point> RefusalLog::flushLocked(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto it = reasons_.begin(); it != reasons_.end();) {
    Reason& r = it->second;
    const auto due = r.since + period_;
    if (now < due) {
      // An entry with a count of zero has nothing to report, so it asks for no later call.
      if (r.unreported > 0 && (!next || due < *next)) next = due;
      ++it;
      continue;
    }
    if (r.unreported == 0) {
      // A quiet period: the next refusal for this reason is written whole again.
      it = reasons_.erase(it);
      continue;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - r.since).count();
    write_(fmt::format("http: refused {} more connection{} in {} s: {}", r.unreported,
                       r.unreported == 1 ? "" : "s", seconds, it->first));
    r.since = now;
    r.unreported = 0;
    ++it;
  }
  return next;
}

}  // namespace telvo::edge
