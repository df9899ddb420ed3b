#pragma once
// "host:port" as the edge meets it: the listen setting, a peer's address, a Host header. An
// IPv6 host is written in brackets ("[::1]:17891"). One splitter for all three, so that they
// agree on where a host ends.
#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::edge {

// Why a text is not host:port.
enum class HostPortError { None, MissingPort, TooManyColons };

struct HostPort {
  // Without brackets. Set whatever `error` says: the text up to the first ']' of a bracketed
  // host, else up to the first ':' (all of it when there is none), which is how the Host
  // check reads a header with or without a port.
  std::string_view host;
  // What follows the colon after the host; may be empty or not a number.
  std::string_view port;
  HostPortError error = HostPortError::None;
};

// Splits "host:port" or "[host]:port". A host without brackets holds no colon.
HostPort splitHostPort(std::string_view text);

// "host:port", the host in brackets when it is an IPv6 address (it holds a colon).
std::string joinHostPort(std::string_view host, std::uint16_t port);

}  // namespace telvo::edge
