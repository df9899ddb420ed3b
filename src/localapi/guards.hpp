#pragma once
// What every endpoint has in common: the loopback and host guards, the origin check and
// CORS headers, the method test, and the two error reply shapes.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "localapi/http.hpp"

namespace telvo::localapi {

inline constexpr std::string_view kLoopbackOrigin4 = "http://127.0.0.1:17891";
inline constexpr std::string_view kLoopbackOriginName = "http://localhost:17891";

// The peer is on a loopback address (127.0.0.0/8, its IPv4-mapped form, or ::1).
bool localRequest(const Request& req);
// The Host header, when present, names this machine: localhost, an IPv4 loopback literal,
// [::1] or the host of `listen`. Refuses pages reached through DNS rebinding.
bool hostAllowed(const Request& req, std::string_view listen);
// Lower-case scheme://host[:port] of an origin, or empty when it is not a usable origin.
std::string normalizeOrigin(std::string_view text);
bool originAllowed(const core::App& app, std::string_view origin);
// Sets the CORS headers; false when the request has been answered (refused or preflight).
bool cors(const core::App& app, Reply& reply, const Request& req);

// Plain-text error reply: the message and a newline.
void plainError(Reply& reply, int status, std::string_view message);

// The loopback and host checks that every route applies first; false when answered.
bool localGuard(const core::App& app, const Request& req, Reply& reply);
// The whole guard sequence of an API route: local checks, CORS step, and, when a method
// is given, the method test. False when the request has been answered.
bool apiGuard(const core::App& app, const Request& req, Reply& reply,
              std::optional<std::string_view> method = std::nullopt);

}  // namespace telvo::localapi
