#pragma once
// The settings, Stream Deck heartbeat and diagnostics endpoints.
#include "core/app.hpp"
#include "localapi/http.hpp"

namespace telvo::localapi {

// GET shows the running configuration; POST changes the selected unit and the CAD base
// URL and saves the result.
void handleConfig(core::App& app, const Request& req, Reply& reply);
// POST records that the Stream Deck plugin is alive; the body is not read.
void handleStreamDeckHeartbeat(core::App& app, const Request& req, Reply& reply);
// GET serves the public snapshot.
void handleDiagnostics(core::App& app, const Request& req, Reply& reply);

}  // namespace telvo::localapi
