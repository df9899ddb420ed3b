#pragma once
// The route table: exact paths, with "/" taking every path no other entry takes.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "localapi/handlers.hpp"
#include "localapi/http.hpp"

namespace telvo::localapi {

using Handler = std::function<void(const Request&, Reply&)>;

// Where a handler runs: cheap ones on the network thread, ones that can block (a CAD
// request, a file write, starting a process) on the worker pool.
enum class Exec { Inline, Worker };

struct Route {
  std::string path;
  Handler handle;
  Exec exec = Exec::Inline;
};

struct RouteTable {
  std::vector<Route> routes;
  Route fallback;  // the "/" entry

  const Route& match(const std::string& path) const;
};

// Settings of the routes that tests shorten.
struct RouteOptions {
  std::chrono::milliseconds keepAlive = kKeepAlivePeriod;
};

RouteTable routes(core::App& app, RouteOptions options = {});

}  // namespace telvo::localapi
