#pragma once
// The HTTP/1.1 server edge. Boost.Beast stays inside server.cpp.
#include <chrono>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "localapi/routes.hpp"

namespace telvo::localapi {

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  int ioThreads = 2;
  int workers = 32;
};

class Server {
 public:
  explicit Server(RouteTable routes, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port"; the error text names the address, as in
  // "listen tcp 127.0.0.1:17891: bind: address already in use".
  core::MaybeError listen(const std::string& address);
  unsigned short port() const;
  // Accepts and serves until shutdown(); returns as soon as the listener is closed.
  void serve();
  // Stops accepting, closes idle connections, and closes the rest after the deadline.
  void shutdown(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lexically cleaned request path ("." and ".." resolved, repeated slashes folded), keeping
// a trailing slash.
std::string cleanPath(const std::string& path);

}  // namespace telvo::localapi
