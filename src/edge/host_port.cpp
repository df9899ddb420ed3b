#include "edge/host_port.hpp"

namespace telvo::edge {

HostPort splitHostPort(std::string_view text) {
  HostPort out;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    out.host = text.substr(1, close == std::string_view::npos ? text.npos : close - 1);
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      out.error = HostPortError::MissingPort;
      return out;
    }
    out.port = text.substr(close + 2);
    return out;
  }
  const size_t colon = text.find(':');
  out.host = text.substr(0, colon);
  if (colon == std::string_view::npos) {
    out.error = HostPortError::MissingPort;
    return out;
  }
  out.port = text.substr(colon + 1);
  if (out.port.find(':') != std::string_view::npos) out.error = HostPortError::TooManyColons;
  return out;
}

std::string joinHostPort(std::string_view host, std::uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string out;
  if (bracketed) out += '[';
  out += host;
  if (bracketed) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace telvo::edge
