#pragma once
// Every endpoint of the local API. A path and its handler live in this folder; the
// behaviour they call lives in its own folder (actions/, autostart/, cad/, browserlink/),
// which never includes this one. The route table (routes.cpp) applies the guards; the
// handlers do not.
#include <chrono>
#include <string_view>

#include "core/app.hpp"
#include "edge/http.hpp"

namespace telvo::localapi {

using edge::Reply;
using edge::Request;

class StateReplyCache;

// Period of the keep-alive comment on browser event streams (tests shorten it).
inline constexpr std::chrono::milliseconds kKeepAlivePeriod{15000};

// /v1/health, any method: liveness and the version.
void handleHealth(core::App& app, const Request& req, Reply& reply);
// /v1/state, any method: the public snapshot, from the reply `cache` keeps (the route's own).
void handleState(core::App& app, StateReplyCache& cache, const Request& req, Reply& reply);
// GET /v1/diagnostics: the same snapshot.
void handleDiagnostics(core::App& app, const Request& req, Reply& reply);
// GET /v1/config shows the running configuration; POST changes the selected unit and the
// CAD base URL and saves the result.
void handleConfig(core::App& app, const Request& req, Reply& reply);
// POST /v1/streamdeck/heartbeat records that the Stream Deck plugin is alive; the body is
// not read.
void handleStreamDeckHeartbeat(core::App& app, const Request& req, Reply& reply);
// POST /v1/auth/handoff: the signed-in CAD page hands over its session.
void handleHandoff(core::App& app, const Request& req, Reply& reply);
// POST /v1/actions: runs one field action, logs it, and answers with the outcome, the
// route hint and a fresh snapshot (after a synchronisation when the action succeeded).
void handleAction(core::App& app, const Request& req, Reply& reply);
// The body of a POST /v1/actions raises or clears an emergency (small bodies only are read
// for it: the answer is wanted before the request is handed to a thread).
bool isEmergencyAction(const Request& req);
// A POST /v1/actions whose client had gone before it could start: not carried out, and logged
// as failed with "not sent: the client had gone". A body that cannot be read leaves no trace.
void handleAbandonedAction(core::App& app, const Request& req);
// GET /v1/browser/events: opens an event stream of the surface named in the query.
void handleBrowserEvents(core::App& app, const Request& req, Reply& reply,
                         std::chrono::milliseconds keepAlive = kKeepAlivePeriod);
// POST /v1/system/autostart {"enabled": bool}: installs or removes the auto-start.
void handleAutostart(core::App& app, const Request& req, Reply& reply);
// "/" and every path no other route takes: the dashboard page, else 404.
void handleRoot(core::App& app, const Request& req, Reply& reply);

// The dashboard page, compiled into the program, and the Content-Security-Policy it is
// served with (the hashes of its inline script and style are computed at build time).
std::string_view dashboardPage();
std::string_view dashboardPolicy();

}  // namespace telvo::localapi
