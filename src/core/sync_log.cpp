/*
 * Turns each synchronisation's outcome into zero or more log lines. A call first closes a period
 * that has run out, telling what was held in it, and only then judges its own change, which may
 * open the next period. No timer runs here, so held changes wait for the next call.
 */
#include "core/sync_log.hpp"

#include "core/log_text.hpp"

namespace telvo::core {

namespace {

// The line for a change from `before` to `outcome`; none for the first success of all.
std::string changeLine(SyncOutcome before, SyncOutcome outcome, std::string_view error) {
  switch (outcome) {
    case SyncOutcome::Ok:
      return before == SyncOutcome::None ? "" : logtext::syncRecovered();
    case SyncOutcome::Failed:
      return logtext::syncFailed(error);
    case SyncOutcome::SessionEnded:
      return logtext::sessionEnded();
    case SyncOutcome::None:
      break;
  }
  return {};
}

}  // namespace

std::vector<std::string> SyncLog::record(SyncOutcome before, SyncOutcome outcome,
                                         std::string_view error, Clock::time_point now) {
  std::vector<std::string> lines;
  if (written_ > 0 && now - periodStart_ >= kPeriod) {
    if (heldFailures_ > 0) {
      // `before` is how things stood when the period closed, as this call's outcome is not handled
      // yet.
      lines.push_back(logtext::syncFlapped(heldFailures_, heldError_, before == SyncOutcome::Ok));
    } else if (heldChanges_ > 0) {
      lines.push_back(logtext::syncRecovered());  // the one change held was the recovery
    }
    written_ = 0;
    heldChanges_ = heldFailures_ = 0;
    heldError_.clear();
  }
  if (outcome == before) return lines;
  std::string line = changeLine(before, outcome, error);
  if (line.empty()) return lines;
  if (written_ == 0) periodStart_ = now;
  if (written_ < kLinesPerPeriod) {
    ++written_;
    lines.push_back(std::move(line));
    return lines;
  }
  // A period's seventh change lands here: if it is a failure and the eighth a recovery, two
  // changes and one failure are held.
  ++heldChanges_;
  if (outcome != SyncOutcome::Ok) {
    ++heldFailures_;
    heldError_ = error;
  }
  return lines;
}

}  // namespace telvo::core
