#include "localapi/guards.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <vector>

#include "base/text.hpp"
#include "core/url.hpp"
#include "edge/host_port.hpp"
#include "edge/request_host.hpp"
#include "localapi/own_origins.hpp"

namespace telvo::localapi {

using edge::HostPort;
using edge::HostPortError;
using edge::requestHost;
using edge::splitHostPort;

namespace {

// An address in its usual text form only. Windows' parser also takes shorthand such as
// "127.1", which no system prints for a peer and which Linux refuses.
bool parseAddress(const std::string& text, boost::asio::ip::address& out) {
  boost::system::error_code ec;
  out = boost::asio::ip::make_address(text, ec);
  return !ec && (!out.is_v4() || out.to_string() == text);
}

bool isIPv4Loopback(const std::string& host) {
  boost::asio::ip::address a;
  return parseAddress(host, a) && a.is_v4() && a.to_v4().is_loopback();
}

// The host part of a Host header or listen address, brackets removed, in lower case.
std::string hostPart(std::string_view value) {
  return base::toLower(splitHostPort(value).host);
}

}  // namespace

bool localRequest(const Request& req) {
  const HostPort peer = splitHostPort(req.peer);
  if (peer.error != HostPortError::None) return false;
  std::string host(peer.host);
  // A zone id only names an interface; the address alone decides.
  if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
  namespace ip = boost::asio::ip;
  ip::address a;
  if (!parseAddress(host, a)) return false;
  if (a.is_v4()) return a.to_v4().is_loopback();
  ip::address_v6 a6 = a.to_v6();
  if (a6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a6).is_loopback();
  return a6.is_loopback();
}

bool hostAllowed(const Request& req, std::string_view listen) {
  const std::optional<std::string> named = requestHost(req);
  if (!named) return true;
  std::string host = hostPart(*named);
  if (host == "localhost" || host == "::1" || isIPv4Loopback(host)) return true;
  std::string listenHost = hostPart(listen);
  return !listenHost.empty() && host == listenHost;
}

std::string normalizeOrigin(std::string_view text) {
  core::URL u;
  if (core::parseURL(base::trimSpace(text), u)) return {};
  if (u.scheme.empty() || u.host.empty()) return {};
  return base::toLower(u.scheme + "://" + u.host);
}

bool originAllowed(const core::App& app, std::string_view origin) {
  if (origin.empty()) return true;
  std::string normalized = normalizeOrigin(origin);
  if (normalized.empty()) return false;
  if (normalized == kLoopbackOrigin4 || normalized == kLoopbackOriginName) return true;
  std::vector<std::string> allowed;
  std::string listen;
  {
    core::ReadLock lock(app.mu);
    allowed = app.config.AllowedOrigins;
    listen = app.config.Listen;
  }
  // The service's own page on a moved port.
  for (const auto& own : ownOrigins(listen))
    if (own == normalized) return true;
  for (const auto& entry : allowed) {
    std::string n = normalizeOrigin(entry);
    if (!n.empty() && n == normalized) return true;
  }
  return false;
}

bool cors(const core::App& app, Reply& reply, const Request& req) {
  std::string origin = req.header("Origin");
  if (!origin.empty()) {
    if (!originAllowed(app, origin)) {
      plainError(reply, 403, "origin not allowed");
      return false;
    }
    reply.set("Access-Control-Allow-Origin", origin);
    reply.set("Vary", "Origin");
    reply.set("Access-Control-Allow-Credentials", "false");
  }
  for (const auto& [name, value] : kPlainCorsHeaders) reply.set(name, value);
  if (base::equalFold(req.header("Access-Control-Request-Private-Network"), "true"))
    reply.set("Access-Control-Allow-Private-Network", "true");
  if (req.method == "OPTIONS") {
    reply.status = 204;
    reply.body.clear();
    reply.sharedBody.reset();
    reply.whole.reset();
    return false;
  }
  return true;
}

bool crossSiteAllowed(const Request& req) {
  return !base::equalFold(req.header("Sec-Fetch-Site"), "cross-site") ||
         !req.header("Origin").empty();
}

bool admitHead(const core::App& app, const Request& req, Reply& reply) {
  if (!localRequest(req)) {
    plainError(reply, 403, "loopback only");
    return false;
  }
  std::string listen;
  {
    core::ReadLock lock(app.mu);
    listen = app.config.Listen;
  }
  if (!hostAllowed(req, listen)) {
    plainError(reply, 403, "host not allowed");
    return false;
  }
  return true;
}

bool admitRoute(const core::App& app, Guard guard, const Methods& methods, const Request& req,
                Reply& reply) {
  if (guard == Guard::Page) return true;
  if (!crossSiteAllowed(req)) {
    plainError(reply, 403, "cross-site request refused");
    return false;
  }
  if (!cors(app, reply, req)) return false;
  if (!methods.empty() && std::find(methods.begin(), methods.end(), req.method) == methods.end()) {
    plainError(reply, 405, "method not allowed");
    return false;
  }
  return true;
}

}  // namespace telvo::localapi
