/*
 * Encodes the state reply once per state key and shares that entry until the key moves, holding
 * the mutex only to read or swap the pointer.
 */
#include "localapi/state_reply_cache.hpp"

#include "core/json_write.hpp"
#include "core/records.hpp"
#include "edge/json_reply.hpp"
#include "edge/reply_head.hpp"
#include "localapi/guards.hpp"

namespace telvo::localapi {

using edge::wholeReply;
using edge::writeEncodedJSON;

namespace {

// handleState compares its headers with these; any difference means the prebuilt whole reply is
// not used.
edge::Headers plainStateHeaders() {
  Reply reply;
  for (const auto& [name, value] : kPlainCorsHeaders) reply.set(name, value);
  writeEncodedJSON(reply, 200, {});
  return reply.headers;
}

}  // namespace

StateReplyCache::StateReplyCache() : plainHeaders_(plainStateHeaders()) {}

std::shared_ptr<const StateReplyCache::Entry> StateReplyCache::get(const core::App& app) {
  const core::StateKey now = app.stateKey();
  {
    base::MutexLock lock(mu_);
    if (last_ && last_->key == now) return last_;
  }
  auto entry = std::make_shared<Entry>();
  // Takes the key from this call rather than from now, since the state may have moved in between.
  const core::PublicState state = app.publicState(&entry->key);
  entry->body = core::json::encode(state);
  entry->body += '\n';
  Reply plain;
  plain.headers = plainHeaders_;
  plain.body = entry->body;
  entry->whole = wholeReply(plain);
  base::MutexLock lock(mu_);
  // Threads that miss together each build an entry; if an outdated one lands last, its key
  // mismatches and the next call rebuilds.
  last_ = entry;
  return entry;
}

}  // namespace telvo::localapi
