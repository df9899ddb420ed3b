#include "core/state_reply_cache.hpp"

#include "core/app.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"

namespace telvo::core {

std::shared_ptr<const StateReplyCache::Entry> StateReplyCache::get(const App& app,
                                                                   const Wrap& wrap) {
  const StateKey now = app.stateKey();
  {
    std::lock_guard lock(mu_);
    if (last_ && last_->key == now) return last_;
  }
  auto entry = std::make_shared<Entry>();
  const PublicState state = app.publicState(&entry->key);
  entry->body = json::encode(state);
  entry->body += '\n';
  entry->whole = wrap(entry->body);
  std::lock_guard lock(mu_);
  last_ = entry;
  return entry;
}

}  // namespace telvo::core
