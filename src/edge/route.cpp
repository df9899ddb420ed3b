/*
 * Finds the route for a path and runs the two guard steps ahead of its handler. A step that
 * returns false has already filled in the reply, so serving stops there; a step that is not set
 * answers 500.
 */
#include "edge/route.hpp"

#include "edge/plain_error.hpp"

namespace telvo::edge {

namespace {

bool unguarded(Reply& reply) {
  plainError(reply, 500, "internal server error");
  return false;
}

}  // namespace

const Route& RouteTable::match(const std::string& path) const {
  // The first equal path wins. The result refers into the table, which must outlive its use.
  for (const auto& r : routes)
    if (r.path == path) return r;
  return fallback;
}

bool RouteTable::admitHead(const Request& req, Reply& reply) const {
  return guards.head ? guards.head(req, reply) : unguarded(reply);
}

bool RouteTable::admitRoute(const Route& route, const Request& req, Reply& reply) const {
  return guards.route ? guards.route(route, req, reply) : unguarded(reply);
}

void serveRoute(const RouteTable& table, const Request& req, Reply& reply) {
  const Route& route = table.match(req.path);
  if (!table.admitHead(req, reply)) return;
  if (!table.admitRoute(route, req, reply)) return;
  route.handle(req, reply);
}

}  // namespace telvo::edge
