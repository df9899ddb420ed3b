#pragma once
// The route table: exact paths, with "/" taking every path no other entry takes. Each
// route carries its policy, and the guard sequence is applied where requests are
// dispatched (serveRoute, and the server edge), never by the handlers themselves.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "localapi/guard_policy.hpp"
#include "localapi/handlers.hpp"
#include "localapi/http.hpp"

namespace telvo::localapi {

using Handler = std::function<void(const Request&, Reply&)>;

// Where a handler runs: cheap ones on the network thread, ones that can block (a CAD
// request, a file write, starting a process) on the worker pool, and the few that must never
// wait behind those (an emergency) on threads of their own.
enum class Exec { Inline, Worker, Urgent };

struct Route {
  std::string path;
  Handler handle;
  Guard guard = Guard::Api;
  Methods methods = {};
  Exec exec = Exec::Inline;
  // When set, picks the lane of each request from the request, its body read, over `exec`.
  std::function<Exec(const Request&)> lane = {};
  // When set, runs instead of `handle` on a worker when the request's client has gone before
  // a thread took the request up (no reply is sent then).
  Handler abandon = {};
};

struct RouteTable {
  // Read by the guards (allowed origins, the listen address); required, and outlives the
  // table.
  const core::App* app = nullptr;
  std::vector<Route> routes;
  Route fallback;  // the "/" entry

  const Route& match(const std::string& path) const;
};

// Serves a request without a socket: the route's guards, then its handler.
void serveRoute(const RouteTable& table, const Request& req, Reply& reply);

// Settings of the routes that tests shorten.
struct RouteOptions {
  std::chrono::milliseconds keepAlive = kKeepAlivePeriod;
};

RouteTable routes(core::App& app, RouteOptions options = {});

}  // namespace telvo::localapi
