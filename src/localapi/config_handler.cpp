#include <mutex>
#include <shared_mutex>

#include "base/text.hpp"
#include "cad/selection.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

namespace telvo::localapi {

namespace {
// The body of POST /v1/config; an empty value leaves its setting unchanged.
struct ConfigChange {
  std::string selectedUnitId;
  std::string cadBaseUrl;
};
}  // namespace

}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::ConfigChange> {
  using T = telvo::localapi::ConfigChange;
  static constexpr std::string_view name = "ConfigChange";
  static constexpr auto fields = std::make_tuple(field("selectedUnitId", &T::selectedUnitId),
                                                 field("cadBaseUrl", &T::cadBaseUrl));
};

namespace telvo::localapi {

namespace {

void getConfig(core::App& app, Reply& reply) {
  core::Config copy;
  {
    std::shared_lock lock(app.mu);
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
    std::unique_lock lock(app.mu);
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
    ticket = app.configSaver.ticketLocked();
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
