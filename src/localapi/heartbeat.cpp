// POST /v1/streamdeck/heartbeat: the Stream Deck plugin says it is alive.
#include <mutex>
#include <shared_mutex>

#include "core/version.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

namespace telvo::localapi {
namespace {
struct HeartbeatReply {
  bool ok = true;
  std::string version;
};
}  // namespace
}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::HeartbeatReply> {
  using T = telvo::localapi::HeartbeatReply;
  static constexpr std::string_view name = "HeartbeatReply";
  static constexpr auto fields =
      std::make_tuple(field("ok", &T::ok), field("version", &T::version));
};

namespace telvo::localapi {

void handleStreamDeckHeartbeat(core::App& app, const Request&, Reply& reply) {
  const core::Time now = core::Time::now();
  {
    std::unique_lock lock(app.mu);
    app.streamDeckLastSeen = now;
  }
  writeJSON(reply, 200, HeartbeatReply{true, std::string(core::programVersion())});
}

}  // namespace telvo::localapi
