// The session handoff: the signed-in CAD/MDT page hands over its API base URL and token.

#include "base/text.hpp"
#include "cad/sync.hpp"
#include "core/json_schema.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/url.hpp"
#include "core/version.hpp"
#include "edge/json_body.hpp"
#include "edge/json_reply.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::jsonError;
using edge::readJSON;
using edge::writeJSON;

namespace {

namespace json = core::json;

struct HandoffRequest {
  std::string APIBaseURL;
  std::string CADURL;
  std::string AccessToken;
  std::string TenantID;
  std::string UserID;
  std::string DisplayName;
};
constexpr auto jsonSchema(const HandoffRequest*) {
  using T = HandoffRequest;
  return json::schema("HandoffRequest", json::field("apiBaseUrl", &T::APIBaseURL),
                      json::field("cadUrl", &T::CADURL),
                      json::field("accessToken", &T::AccessToken),
                      json::field("tenantId", &T::TenantID, json::Omit::Empty),
                      json::field("userId", &T::UserID, json::Omit::Empty),
                      json::field("displayName", &T::DisplayName, json::Omit::Empty));
}

struct HandoffReply {
  bool accepted = true;
  std::string version;
};
constexpr auto jsonSchema(const HandoffReply*) {
  return json::schema("HandoffReply", json::field("accepted", &HandoffReply::accepted),
                      json::field("version", &HandoffReply::version));
}

constexpr size_t kMinTokenBytes = 20;

}  // namespace

void handleHandoff(core::App& app, const Request& req, Reply& reply) {
  const std::string origin = normalizeOrigin(req.header("Origin"));

  HandoffRequest in;
  if (auto err = readJSON(req, in)) {
    jsonError(reply, 400, err->message);
    return;
  }
  if (in.AccessToken.size() < kMinTokenBytes) {
    jsonError(reply, 422, "accessToken is required");
    return;
  }
  const std::string apiOrigin = normalizeOrigin(in.APIBaseURL);
  if (apiOrigin.empty()) {
    jsonError(reply, 422, "invalid apiBaseUrl");
    return;
  }
  if (!origin.empty() && origin != apiOrigin) {
    jsonError(reply, 422, "apiBaseUrl must match the CAD origin");
    return;
  }

  // The host only: the token never reaches the log.
  core::URL api;
  (void)core::parseURL(in.APIBaseURL, api);
  const std::string host = api.host;
  bool newSession = false;
  {
    core::WriteLock lock(app.mu);
    // A page refreshes its token often: only a session that begins (none before, another
    // CAD service, or one after the last had ended) is worth a line.
    const bool ended = app.lastSyncOutcome == core::SyncOutcome::SessionEnded;
    newSession = !app.session.present() || normalizeOrigin(app.session.APIBaseURL) != apiOrigin ||
                 (ended && !app.endedSessionRenewed);
    if (ended) app.endedSessionRenewed = true;
    app.session = core::Session{base::trimTrailingSlashes(in.APIBaseURL),
                                base::trimTrailingSlashes(in.CADURL),
                                std::move(in.AccessToken),
                                std::move(in.TenantID),
                                std::move(in.UserID),
                                std::move(in.DisplayName),
                                core::Time::now()};
    app.cadConnected = true;
    app.lastError.clear();
    app.activityDefinitions.clear();
    app.activityDefinitionsLoaded = false;
  }
  if (newSession) core::logLine(core::logtext::handoffAccepted(host));

  // The reply does not wait for the CAD service. A storm of handoffs costs one
  // synchronisation in progress and one to follow, which reads the session stored last.
  // Should no thread start, the poll loop synchronises on its next turn; the session is
  // stored either way.
  if (auto err = app.handoffSync.request(app.tasks, [&app] { cad::syncState(app); }))
    core::logLine("handoff: " + err->message);

  writeJSON(reply, 200, HandoffReply{true, std::string(core::programVersion())});
}

}  // namespace telvo::localapi
