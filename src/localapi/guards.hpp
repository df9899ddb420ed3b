#pragma once
// What the edge checks before a handler runs: the loopback and Host guards, the origin check
// and CORS headers, the cross-site test and the method test, applied in the order of the
// guard sequence below. They refuse with the edge's plain-text error reply (plainError).
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/app.hpp"
#include "edge/guard_policy.hpp"
#include "edge/http.hpp"
#include "edge/plain_error.hpp"

namespace telvo::localapi {

using edge::Guard;
using edge::Methods;
using edge::plainError;
using edge::Reply;
using edge::Request;

inline constexpr std::string_view kLoopbackOrigin4 = "http://127.0.0.1:17891";
inline constexpr std::string_view kLoopbackOriginName = "http://localhost:17891";

// The CORS headers the CORS step sets whenever it allows the origin (a preflight's answer
// included), in this order. A request without Origin or private-network header gets these
// alone: the header set of the Stream Deck plugin's and the dashboard's polls.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kPlainCorsHeaders{{
    {"Access-Control-Allow-Headers", "Content-Type, X-Telvo-Companion"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
}};

// The peer is on a loopback address (127.0.0.0/8, its IPv4-mapped form, or ::1).
bool localRequest(const Request& req);
// The host the request names (an absolute-form target's, else the Host header's), when it
// names one, is this machine: localhost, an IPv4 loopback literal, [::1] or the host of
// `listen`. Refuses pages reached through DNS rebinding.
bool hostAllowed(const Request& req, std::string_view listen);
// Lower-case scheme://host[:port] of an origin, or empty when it is not a usable origin.
std::string normalizeOrigin(std::string_view text);
// No origin, one of the two fixed loopback origins, one of the service's own origins on its
// listen port (ownOrigins), or one of the configured ones.
bool originAllowed(const core::App& app, std::string_view origin);
// Sets the CORS headers; false when the request has been answered (refused or preflight).
bool cors(const core::App& app, Reply& reply, const Request& req);
// A browser marks a request made by a page of another site (a frame, a link, a form) with
// "Sec-Fetch-Site: cross-site", which the page cannot change; such a request without an
// Origin (which the CORS step would have checked) is refused. Requests without the header
// (curl, the Stream Deck plugin) pass.
bool crossSiteAllowed(const Request& req);

// The guard sequence, in two parts so that a refused peer costs no body:
// admitHead, as soon as the header is read, on every route: the loopback guard ("loopback
// only"), then the Host check ("host not allowed").
bool admitHead(const core::App& app, const Request& req, Reply& reply);
// admitRoute, once the body is read, on API routes (`guard`): the cross-site test, then the
// CORS step, then the method test against `methods`. The cross-site test only decides
// requests without an Origin, so an Origin present still decides alone (a refused one keeps
// its "origin not allowed"); it comes before the CORS step so that a foreign page gets no
// CORS headers and no preflight answer, and before the method test so that it learns nothing
// of the route. False when the request has been answered.
bool admitRoute(const core::App& app, Guard guard, const Methods& methods, const Request& req,
                Reply& reply);

}  // namespace telvo::localapi
