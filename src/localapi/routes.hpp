#pragma once
// This program's route table: each path with its handler, guard policy and where it runs,
// and the table's two guard steps filled in with this program's guards (guards.hpp). The
// edge dispatches by it (edge/route.hpp).
#include <chrono>

#include "core/app.hpp"
#include "edge/route.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

// Settings of the routes that tests shorten.
struct RouteOptions {
  std::chrono::milliseconds keepAlive = kKeepAlivePeriod;
};

// The guard steps of this program, reading the App's allowed origins and listen address;
// the App outlives them.
edge::RouteGuards routeGuards(const core::App& app);

edge::RouteTable routes(core::App& app, RouteOptions options = {});

}  // namespace telvo::localapi
