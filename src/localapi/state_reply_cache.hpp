#pragma once
// The /v1/state reply, kept whole (status line, headers, body) while nothing it shows
// changes: polling clients read it far more often than the state changes. It is rebuilt
// when the App's state key moves: its generation (every store) or one of the snapshot's
// fields that change with time alone. The route keeps one (routes.cpp).
#include <memory>
#include <string>

#include "base/mutex.hpp"
#include "core/app.hpp"
#include "core/state_key.hpp"
#include "edge/http.hpp"

namespace telvo::localapi {

class StateReplyCache {
 public:
  struct Entry {
    core::StateKey key;
    std::string body;   // the snapshot's compact JSON and a newline
    std::string whole;  // the reply to a plain poll with this body, as it is sent
  };

  StateReplyCache();

  // The headers of the reply to a plain poll (a request without Origin or private-network
  // header): a reply with exactly these may be sent as Entry::whole.
  const edge::Headers& plainHeaders() const { return plainHeaders_; }
  // The kept entry when the App still shows what it was built from, else a fresh one, which
  // is kept instead. The App's lock is taken for the snapshot only.
  std::shared_ptr<const Entry> get(const core::App& app);

 private:
  const edge::Headers plainHeaders_;
  base::Mutex mu_;
  std::shared_ptr<const Entry> last_ GUARDED_BY(mu_);
};

}  // namespace telvo::localapi
