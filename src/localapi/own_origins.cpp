/*
 * Turns the listen setting into the loopback addresses a browser can use. Both public functions
 * first pass the setting through one parser, which yields a checked port and the host; the host
 * then decides between IPv4 and IPv6 forms.
 */
#include "localapi/own_origins.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>
#include <optional>

#include "core/config.hpp"
#include "edge/host_port.hpp"

namespace telvo::localapi {

namespace {

struct Listening {
  std::string port;
  std::string_view host;
};

std::optional<Listening> listening(std::string_view listen) {
  const edge::HostPort hp = edge::splitHostPort(listen);
  if (hp.error != edge::HostPortError::None || hp.port.empty()) return std::nullopt;
  unsigned value = 0;
  const auto* end = hp.port.data() + hp.port.size();
  // Requiring the parse to end at the last character refuses "80x", which would otherwise pass as
  // 80.
  const auto [at, ec] = std::from_chars(hp.port.data(), end, value);
  if (ec != std::errc() || at != end || value > 65535) return std::nullopt;
  // Rewriting the number drops leading zeros: "08080" becomes "8080".
  return Listening{std::to_string(value), hp.host};
}

bool ipv4Address(std::string_view host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(std::string(host), ec);
  return !ec;
}

// Unbracketed, only an IPv6 address holds a colon.
bool ipv6Address(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> ownOrigins(std::string_view listen) {
  const auto l = listening(listen);
  if (!l) return {};
  std::vector<std::string> out{"http://127.0.0.1:" + l->port, "http://localhost:" + l->port};
  if (!ipv4Address(l->host)) out.push_back("http://[::1]:" + l->port);
  return out;
}

std::string dashboardURL(std::string_view listen) {
  auto l = listening(listen);
  if (!l) l = listening(core::kDefaultListen);
  return (ipv6Address(l->host) ? "http://[::1]:" : "http://127.0.0.1:") + l->port + "/";
}

}  // namespace telvo::localapi
