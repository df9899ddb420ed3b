// GET /v1/diagnostics: the public snapshot, for support tools.
#include "edge/json_reply.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::writeJSON;

void handleDiagnostics(core::App& app, const Request&, Reply& reply) {
  writeJSON(reply, 200, app.publicState());
}

}  // namespace telvo::localapi
