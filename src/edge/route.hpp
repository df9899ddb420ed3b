#pragma once
// A route and the table the edge dispatches by: exact paths, with "/" taking every path no
// other entry takes. Each route carries its guard policy as data; the table's two guard
// steps, which the program fills in, apply it where requests are dispatched (serveRoute, and
// a connection's session), never in the handlers themselves.
#include <functional>
#include <string>
#include <vector>

#include "edge/guard_policy.hpp"
#include "edge/http.hpp"

namespace telvo::edge {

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

// The guard sequence, in two steps so that a refused peer costs no body. Each returns false
// when it has answered the request itself (a refusal, a preflight). A table without them
// refuses every request: nothing reaches a handler unchecked.
struct RouteGuards {
  // As soon as the head is read, on every route.
  std::function<bool(const Request&, Reply&)> head;
  // Once the body is read, with the route the request goes to.
  std::function<bool(const Route&, const Request&, Reply&)> route;
};

struct RouteTable {
  RouteGuards guards;
  std::vector<Route> routes;
  Route fallback;  // the "/" entry

  const Route& match(const std::string& path) const;
  bool admitHead(const Request& req, Reply& reply) const;
  bool admitRoute(const Route& route, const Request& req, Reply& reply) const;
};

// Serves a request without a socket: the route's guards, then its handler.
void serveRoute(const RouteTable& table, const Request& req, Reply& reply);

}  // namespace telvo::edge
