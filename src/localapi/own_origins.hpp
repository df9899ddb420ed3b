#pragma once
// The addresses at which the service's own page reaches it: they follow the listen setting,
// so that a moved port keeps a working dashboard.
#include <string>
#include <string_view>
#include <vector>

namespace telvo::localapi {

// The loopback origins of a service listening on `listen` ("host:port"): http://127.0.0.1:PORT
// and http://localhost:PORT, and http://[::1]:PORT unless the host is an IPv4 address (an
// IPv6 address, the wildcard and a host name may all be reached over IPv6). Empty when
// `listen` names no port.
std::vector<std::string> ownOrigins(std::string_view listen);

// The dashboard's address: http://127.0.0.1:PORT/, or http://[::1]:PORT/ when the service
// listens on an IPv6 address only. The default port's address when `listen` names no port.
std::string dashboardURL(std::string_view listen);

}  // namespace telvo::localapi
