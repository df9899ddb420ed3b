/*
 * Builds the table that ties each API path to its guard, methods, handler and thread choice. The
 * guard steps and handlers hold the App by reference, so the App must outlive the table. Paths
 * without an entry of their own go to the fallback, under the page guard instead of the API one.
 */
#include "localapi/routes.hpp"

#include <memory>

#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/state_reply_cache.hpp"

namespace telvo::localapi {

using edge::Exec;
using edge::Handler;

edge::RouteGuards routeGuards(const core::App& app) {
  return {
      [&app](const Request& req, Reply& reply) { return admitHead(app, req, reply); },
      [&app](const edge::Route& route, const Request& req, Reply& reply) {
        return admitRoute(app, route.guard, route.methods, req, reply);
      },
  };
}

edge::RouteTable routes(core::App& app, RouteOptions options) {
  const auto bind = [&app](void (*h)(core::App&, const Request&, Reply&)) {
    return [&app, h](const Request& req, Reply& reply) { h(app, req, reply); };
  };
  edge::RouteTable t;
  t.guards = routeGuards(app);
  // Inline is the default, so a handler that may block must ask for Worker, or it holds up the
  // thread that serves other connections. Leaving the methods out sets no restriction, as for
  // /v1/health.
  const auto api = [&](std::string path, Handler h, Methods methods = {},
                       Exec exec = Exec::Inline) {
    t.routes.push_back({std::move(path), std::move(h), Guard::Api, std::move(methods), exec});
  };
  api("/v1/health", bind(handleHealth));
  // Each table keeps its own /v1/state reply.
  api("/v1/state", [&app, cache = std::make_shared<StateReplyCache>()](
                       const Request& req, Reply& reply) { handleState(app, *cache, req, reply); });
  api("/v1/auth/handoff", bind(handleHandoff), {"POST"});
  // The lane and abandon settings below reach this entry through t.routes.back(), so no other
  // api() call may come in between.
  api("/v1/actions", bind(handleAction), {"POST"}, Exec::Worker);
  // An emergency never waits behind other actions; an action whose client has gone is not
  // carried out late.
  t.routes.back().lane = [](const Request& req) {
    return isEmergencyAction(req) ? Exec::Urgent : Exec::Worker;
  };
  t.routes.back().abandon = [&app](const Request& req, Reply&) { handleAbandonedAction(app, req); };
  api("/v1/config", bind(handleConfig), {"GET", "POST"}, Exec::Worker);
  api("/v1/diagnostics", bind(handleDiagnostics), {"GET"});
  api("/v1/streamdeck/heartbeat", bind(handleStreamDeckHeartbeat), {"POST"});
  api("/v1/system/autostart", bind(handleAutostart), {"POST"}, Exec::Worker);
  // The period is copied into the handler because options ends when this function returns.
  api("/v1/browser/events",
      [&app, keepAlive = options.keepAlive](const Request& req, Reply& reply) {
        handleBrowserEvents(app, req, reply, keepAlive);
      },
      {"GET"});
  t.fallback = {"/", bind(handleRoot), Guard::Page};
  return t;
}

}  // namespace telvo::localapi
