#include "localapi/routes.hpp"

namespace telvo::localapi {

const Route& RouteTable::match(const std::string& path) const {
  for (const auto& r : routes)
    if (r.path == path) return r;
  return fallback;
}

RouteTable routes(core::App& app) {
  const auto bind = [&app](void (*h)(core::App&, const Request&, Reply&)) {
    return [&app, h](const Request& req, Reply& reply) { h(app, req, reply); };
  };
  RouteTable t;
  t.routes.push_back({"/v1/health", bind(handleHealth)});
  t.routes.push_back({"/v1/state", bind(handleState)});
  t.routes.push_back({"/v1/auth/handoff", bind(handleHandoff)});
  t.fallback = {"/", bind(handleRoot)};
  return t;
}

}  // namespace telvo::localapi
