// "/": the dashboard page; every other path that no route takes gets 404.
#include <string>

#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

void handleRoot(core::App&, const Request& req, Reply& reply) {
  if (req.path != "/") {
    plainError(reply, 404, "404 page not found");
    return;
  }
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  // No other page may frame the dashboard (a framed EMERGENCY button could be clicked
  // through a decoy), and the page runs nothing but its own inline script.
  reply.set("Content-Security-Policy", dashboardPolicy());
  reply.set("X-Frame-Options", "DENY");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.status = 200;
  reply.body = std::string(dashboardPage());
}

}  // namespace telvo::localapi
