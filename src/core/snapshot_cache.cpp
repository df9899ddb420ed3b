#include "core/snapshot_cache.hpp"

#include "core/record_fields.hpp"

namespace telvo::core {

std::shared_ptr<const std::string> SnapshotCache::encoded(PublicState state) {
  std::shared_ptr<const Entry> last;
  {
    std::lock_guard lock(mu_);
    last = last_;
  }
  // Time-dependent fields (session age, Stream Deck connection) are part of the snapshot,
  // so a change of them alone makes a fresh text too.
  if (last && json::sameJSON(last->state, state)) return last->text;
  auto text = std::make_shared<std::string>(json::encode(state));
  *text += '\n';
  auto entry = std::make_shared<const Entry>(Entry{std::move(state), text});
  std::lock_guard lock(mu_);
  last_ = std::move(entry);
  return text;
}

}  // namespace telvo::core
