#include "platform/peer_endpoint.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace telvo::platform::tcp_end {

namespace {

base::MaybeError parseEndpoint(const TcpEndpoint& in, Endpoint& out) {
  const std::string host = in.address.substr(0, in.address.find('%'));
  out.port = in.port;
  if (inet_pton(AF_INET, host.c_str(), out.addr) == 1) {
    out.family = AF_INET;
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, host.c_str(), out.addr) == 1) {
    out.family = AF_INET6;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(out.addr, kMapped, sizeof kMapped) == 0) {
      std::memmove(out.addr, out.addr + 12, 4);
      std::memset(out.addr + 4, 0, 12);
      out.family = AF_INET;
    }
    return std::nullopt;
  }
  return base::Error("invalid IP address \"" + in.address + "\"");
}

}  // namespace

base::MaybeError parseEnds(const TcpEndpoint& local, const TcpEndpoint& peer, Endpoint& l,
                           Endpoint& p) {
  if (auto err = parseEndpoint(local, l)) return err;
  if (auto err = parseEndpoint(peer, p)) return err;
  if (l.family != p.family)
    return base::Error("endpoints " + describe(local) + " and " + describe(peer) +
                       " are of different address families");
  return std::nullopt;
}

Endpoint mappedToV6(const Endpoint& e) {
  Endpoint out = e;
  out.family = AF_INET6;
  std::memset(out.addr, 0, sizeof out.addr);
  out.addr[10] = out.addr[11] = 0xff;
  std::memcpy(out.addr + 12, e.addr, 4);
  return out;
}

std::string describe(const TcpEndpoint& e) {
  const std::string port = std::to_string(e.port);
  return e.address.find(':') == std::string::npos ? e.address + ":" + port
                                                  : "[" + e.address + "]:" + port;
}

}  // namespace telvo::platform::tcp_end
