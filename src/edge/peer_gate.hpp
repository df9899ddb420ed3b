#pragma once
// Who may talk to the server: each connection's peer is asked for right after it is accepted,
// before a byte of it is read, so that another account's connection costs no buffer, no
// coroutine and no time limit. Connections accepted together are checked together.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "edge/refusal_log.hpp"
#include "platform/platform.hpp"

namespace telvo::edge {

// Whether the peer of a connection belongs to the account the service runs under. Asked once
// per connection, right after it is accepted and before anything of it is read; an error
// (logged, a flood of them in few lines) refuses the connection, and so does a check that
// cannot decide. A refused connection is sent a 403 at once and never read (the listener
// drops what it sends for up to a second before the close).
using PeerCheck = std::function<base::MaybeError(const platform::TcpConnection& ends)>;

class PeerGate {
 public:
  // An empty `check` uses the platform's owner check, which keeps what it needs open for
  // the gate's whole life.
  explicit PeerGate(PeerCheck check,
                    RefusalLog::Clock::duration logPeriod = std::chrono::minutes(1));

  // Whether each connection may be served, in order. A refusal is logged through the
  // refusal log, unless the client has gone already; a check that throws refuses.
  std::vector<bool> admit(const std::vector<platform::TcpConnection>& connections);
  // See RefusalLog::flush.
  std::optional<RefusalLog::Clock::time_point> flushLog() { return log_.flush(); }

 private:
  std::vector<platform::PeerOwnerAnswer> answers(
      const std::vector<platform::TcpConnection>& connections);

  PeerCheck check_;
  std::unique_ptr<platform::PeerOwnerCheck> owners_;
  RefusalLog log_;
};

}  // namespace telvo::edge
