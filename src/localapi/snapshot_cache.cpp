#include "localapi/snapshot_cache.hpp"

namespace telvo::localapi {

std::shared_ptr<const std::string> SnapshotCache::encoded(core::PublicState state) {
  std::shared_ptr<const Entry> last;
  {
    std::lock_guard lock(mu_);
    last = last_;
  }
  // Time-dependent fields (session age, Stream Deck connection) are part of the snapshot,
  // so a change of them alone makes a fresh text too.
  if (last && core::json::sameJSON(last->state, state)) return last->text;
  auto text = std::make_shared<std::string>(core::json::encode(state));
  *text += '\n';
  auto entry = std::make_shared<const Entry>(Entry{std::move(state), text});
  std::lock_guard lock(mu_);
  last_ = std::move(entry);
  return text;
}

}  // namespace telvo::localapi
