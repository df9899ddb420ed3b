// /v1/state: the public snapshot, for any method.
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"
#include "localapi/reply_head.hpp"

namespace telvo::localapi {

namespace {

// The reply's headers for a request without Origin or private-network preflight header,
// which is how the Stream Deck plugin and the dashboard poll: the one header set whose
// whole reply is kept.
const Headers& plainHeaders() {
  static const Headers headers = [] {
    Request req;
    req.method = "GET";
    Reply reply;
    core::App none;  // the CORS step reads no App for a request without Origin
    cors(none, reply, req);
    writeEncodedJSON(reply, 200, {});
    return reply.headers;
  }();
  return headers;
}

}  // namespace

void handleState(core::App& app, const Request&, Reply& reply) {
  writeEncodedJSON(reply, 200, {});
  const auto entry = app.stateReply.get(app, [](const std::string& body) {
    Reply plain;
    plain.headers = plainHeaders();
    plain.body = body;
    return wholeReply(plain);
  });
  // Aliasing pointers: the entry lives as long as either part is in use.
  reply.sharedBody = std::shared_ptr<const std::string>(entry, &entry->body);
  if (reply.headers == plainHeaders())
    reply.whole = std::shared_ptr<const std::string>(entry, &entry->whole);
}

}  // namespace telvo::localapi
