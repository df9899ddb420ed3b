// /v1/state: the public snapshot, for any method.
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"
#include "localapi/snapshot_cache.hpp"

namespace telvo::localapi {

void handleState(core::App& app, const Request&, Reply& reply) {
  static SnapshotCache cache;
  writeEncodedJSON(reply, 200, *cache.encoded(app.publicState()));
}

}  // namespace telvo::localapi
