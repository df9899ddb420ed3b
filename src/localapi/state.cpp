// /v1/state: the public snapshot, for any method.
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

namespace telvo::localapi {

void handleState(core::App& app, const Request&, Reply& reply) {
  writeEncodedJSON(reply, 200, *app.stateReply.encoded(app.publicState()));
}

}  // namespace telvo::localapi
