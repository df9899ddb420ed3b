// GET /v1/diagnostics: the public snapshot, for support tools.
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_reply.hpp"

namespace telvo::localapi {

void handleDiagnostics(core::App& app, const Request&, Reply& reply) {
  writeJSON(reply, 200, app.publicState());
}

}  // namespace telvo::localapi
