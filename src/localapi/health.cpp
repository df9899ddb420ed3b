// /v1/health: liveness and the version, for any method.
#include "core/version.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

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
  writeJSON(reply, 200, Health{true, "ready", std::string(core::programVersion())});
}

}  // namespace telvo::localapi
