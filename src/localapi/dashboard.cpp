// "/": the dashboard page; every other path that no route takes gets 404.
#include <string>

#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

void handleRoot(core::App& app, const Request& req, Reply& reply) {
  if (!localGuard(app, req, reply)) return;
  if (req.path != "/") {
    plainError(reply, 404, "404 page not found");
    return;
  }
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.status = 200;
  reply.body = std::string(dashboardPage());
}

}  // namespace telvo::localapi
