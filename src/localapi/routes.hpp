#pragma once
// The route table: exact paths, with "/" taking every path no other entry takes.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/app.hpp"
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
  // Period of the keep-alive comment on browser event streams.
  std::chrono::milliseconds keepAlive{15000};
};

RouteTable routes(core::App& app, RouteOptions options = {});

void handleHealth(core::App& app, const Request& req, Reply& reply);
void handleState(core::App& app, const Request& req, Reply& reply);
// Opens a browser event stream of the surface named in the query.
void handleBrowserEvents(core::App& app, const Request& req, Reply& reply,
                         std::chrono::milliseconds keepAlive = RouteOptions{}.keepAlive);
void handleRoot(core::App& app, const Request& req, Reply& reply);
void handleHandoff(core::App& app, const Request& req, Reply& reply);

// The dashboard page, compiled into the program.
std::string_view dashboardPage();

}  // namespace telvo::localapi
