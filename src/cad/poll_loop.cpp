#include "cad/poll_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "cad/sync.hpp"
#include "core/guarded.hpp"

namespace telvo::cad {

std::chrono::milliseconds pollInterval(int64_t configuredMS) {
  return std::chrono::milliseconds(
      std::min(core::effectivePollInterval(configuredMS), kMaxPollIntervalMS));
}

namespace {

// Sleeps until the App holds a session; false when `stop` fired first. Nothing but a change
// of the state wakes it, so an idle service without a session has no timer running.
bool waitForSession(core::App& app, const std::stop_token& stop) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      core::ReadLock lock(app.mu);
      if (app.session.present()) return true;
      seen = app.mu.generation();
    }
    app.mu.waitForChange(seen, stop);
    if (stop.stop_requested()) return false;
  }
}

}  // namespace

void runPollLoop(core::App& app, std::stop_token stop) {
  std::mutex waitMu;
  std::condition_variable_any wake;
  for (;;) {
    // The handoff starts its own synchronisation; the first poll comes an interval later.
    if (!waitForSession(app, stop)) return;
    int64_t configured = 0;
    {
      core::ReadLock lock(app.mu);
      configured = app.config.PollIntervalMS;
    }
    {
      std::unique_lock lock(waitMu);
      // Nothing else notifies: the wait ends on the timeout or at once when `stop` fires.
      wake.wait_for(lock, stop, pollInterval(configured), [] { return false; });
    }
    if (stop.stop_requested()) return;
    // One failed round is logged; the loop goes on with the next.
    core::runGuarded("poll loop", [&] { syncState(app); });
  }
}

}  // namespace telvo::cad
