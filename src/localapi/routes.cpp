#include "localapi/routes.hpp"

#include "localapi/handlers.hpp"

namespace telvo::localapi {

const Route& RouteTable::match(const std::string& path) const {
  for (const auto& r : routes)
    if (r.path == path) return r;
  return fallback;
}

RouteTable routes(core::App& app, RouteOptions options) {
  const auto bind = [&app](void (*h)(core::App&, const Request&, Reply&)) {
    return [&app, h](const Request& req, Reply& reply) { h(app, req, reply); };
  };
  RouteTable t;
  t.routes.push_back({"/v1/health", bind(handleHealth)});
  t.routes.push_back({"/v1/state", bind(handleState)});
  t.routes.push_back({"/v1/auth/handoff", bind(handleHandoff)});
  t.routes.push_back({"/v1/actions", bind(handleAction), Exec::Worker});
  t.routes.push_back({"/v1/config", bind(handleConfig), Exec::Worker});
  t.routes.push_back({"/v1/diagnostics", bind(handleDiagnostics)});
  t.routes.push_back({"/v1/streamdeck/heartbeat", bind(handleStreamDeckHeartbeat)});
  t.routes.push_back({"/v1/system/autostart", bind(handleAutostart), Exec::Worker});
  t.routes.push_back({"/v1/browser/events",
                      [&app, keepAlive = options.keepAlive](const Request& req, Reply& reply) {
                        handleBrowserEvents(app, req, reply, keepAlive);
                      }});
  t.fallback = {"/", bind(handleRoot)};
  return t;
}

}  // namespace telvo::localapi
