// POST /v1/streamdeck/heartbeat: the Stream Deck plugin says it is alive.

#include "core/json_schema.hpp"
#include "core/version.hpp"
#include "edge/json_reply.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::writeJSON;
namespace {
namespace json = core::json;

struct HeartbeatReply {
  bool ok = true;
  std::string version;
};
constexpr auto jsonSchema(const HeartbeatReply*) {
  return json::schema("HeartbeatReply", json::field("ok", &HeartbeatReply::ok),
                      json::field("version", &HeartbeatReply::version));
}
}  // namespace

// The request is not looked at: its arrival is the whole signal, so a body, if sent, changes
// nothing.
void handleStreamDeckHeartbeat(core::App& app, const Request&, Reply& reply) {
  const core::Time now = core::Time::now();
  {
    // The inner block ends the exclusive lock once the time is stored, so encoding the reply does
    // not keep other users of the App waiting.
    core::WriteLock lock(app.mu);
    app.streamDeckLastSeen = now;
  }
  writeJSON(reply, 200, HeartbeatReply{true, std::string(core::programVersion())});
}

}  // namespace telvo::localapi
