#pragma once
// A connection's end as the systems' connection tables hold it; shared by the Linux and the
// Windows lookups of a peer socket's owner.
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "platform/platform.hpp"

namespace telvo::platform::tcp_end {

struct Endpoint {
  int family = 0;               // AF_INET or AF_INET6
  unsigned char addr[16] = {};  // network order; IPv4 uses the first four bytes
  uint16_t port = 0;            // host order
};

// Both ends of a connection, of one family. A zone ("%eth0") is ignored, and an IPv4-mapped
// IPv6 address is taken as IPv4: one connection has one form whichever socket family
// reports it.
base::MaybeError parseEnds(const TcpEndpoint& local, const TcpEndpoint& peer, Endpoint& l,
                           Endpoint& p);
// The IPv4-mapped IPv6 form of an IPv4 endpoint: how an IPv6 socket lists an IPv4 connection.
Endpoint mappedToV6(const Endpoint& e);
// "127.0.0.1:80" or "[::1]:80", for messages.
std::string describe(const TcpEndpoint& e);

}  // namespace telvo::platform::tcp_end
