
#include "base/text.hpp"
#include "cad/selection.hpp"
#include "core/config.hpp"
#include "core/json_schema.hpp"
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

// The body of POST /v1/config; an empty value leaves its setting unchanged.
struct ConfigChange {
  std::string selectedUnitId;
  std::string cadBaseUrl;
};
constexpr auto jsonSchema(const ConfigChange*) {
  return json::schema("ConfigChange", json::field("selectedUnitId", &ConfigChange::selectedUnitId),
                      json::field("cadBaseUrl", &ConfigChange::cadBaseUrl));
}

void getConfig(core::App& app, Reply& reply) {
  core::Config copy;
  {
    core::ReadLock lock(app.mu);
    copy = app.config;
  }
  writeJSON(reply, 200, copy);
}

void postConfig(core::App& app, const Request& req, Reply& reply) {
  ConfigChange change;
  if (auto err = readJSON(req, change)) {
    jsonError(reply, 400, err->message);
    return;
  }
  core::Config copy;
  uint64_t ticket = 0;
  {
    core::WriteLock lock(app.mu);
    // The unit id is stored first and stays even when the URL below is refused.
    if (!change.selectedUnitId.empty()) app.config.SelectedUnitID = change.selectedUnitId;
    if (!change.cadBaseUrl.empty()) {
      if (normalizeOrigin(change.cadBaseUrl).empty()) {
        lock.unlock();
        jsonError(reply, 422, "invalid cadBaseUrl");
        return;
      }
      app.config.CadBaseURL = base::trimTrailingSlashes(change.cadBaseUrl);
    }
    copy = app.config;
    ticket = app.configSaver.ticketLocked(app.mu);
    cad::selectStateLocked(app);
  }
  if (auto err = app.configSaver.save(app.configPath, copy, ticket)) {
    jsonError(reply, 500, err->message);
    return;
  }
  writeJSON(reply, 200, copy);
}

}  // namespace

// The route takes GET and POST alone (routes.cpp).
void handleConfig(core::App& app, const Request& req, Reply& reply) {
  if (req.method == "GET") {
    getConfig(app, reply);
  } else {
    postConfig(app, req, reply);
  }
}

}  // namespace telvo::localapi
