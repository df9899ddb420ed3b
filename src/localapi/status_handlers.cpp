#include "core/version.hpp"
#include "localapi/guards.hpp"
#include "localapi/json_io.hpp"
#include "localapi/routes.hpp"
#include "localapi/snapshot_cache.hpp"

namespace telvo::localapi {

namespace {
struct Health {
  bool loopback = true;
  std::string status;
  std::string version;
};
}  // namespace

}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::Health> {
  using T = telvo::localapi::Health;
  static constexpr std::string_view name = "Health";
  static constexpr auto fields = std::make_tuple(
      field("loopback", &T::loopback), field("status", &T::status), field("version", &T::version));
};

namespace telvo::localapi {

void handleHealth(core::App&, const Request&, Reply& reply) {
  writeJSON(reply, 200, Health{true, "ready", std::string(core::kVersion)});
}

void handleState(core::App& app, const Request&, Reply& reply) {
  static SnapshotCache cache;
  writeEncodedJSON(reply, 200, *cache.encoded(app.publicState()));
}

void handleRoot(core::App&, const Request& req, Reply& reply) {
  if (req.path != "/") {
    plainError(reply, 404, "404 page not found");
    return;
  }
  reply.set("Content-Type", "text/html; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  // No other page may frame the dashboard (a framed EMERGENCY button could be clicked
  // through a decoy), and the page runs nothing but its own inline script.
  reply.set("Content-Security-Policy", dashboardPolicy());
  reply.set("X-Frame-Options", "DENY");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.status = 200;
  reply.body = std::string(dashboardPage());
}

}  // namespace telvo::localapi
