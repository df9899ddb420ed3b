// /v1/state: the public snapshot, for any method.
#include "edge/json_reply.hpp"
#include "localapi/handlers.hpp"
#include "localapi/state_reply_cache.hpp"

namespace telvo::localapi {

using edge::writeEncodedJSON;

void handleState(core::App& app, StateReplyCache& cache, const Request&, Reply& reply) {
  writeEncodedJSON(reply, 200, {});
  const auto entry = cache.get(app);
  // Aliasing pointers: the entry lives as long as either part is in use.
  reply.sharedBody = std::shared_ptr<const std::string>(entry, &entry->body);
  if (reply.headers == cache.plainHeaders())
    reply.whole = std::shared_ptr<const std::string>(entry, &entry->whole);
}

}  // namespace telvo::localapi
