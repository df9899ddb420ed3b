#pragma once
#include "core/app.hpp"
#include "localapi/http.hpp"

namespace telvo::actions {

// POST /v1/actions: runs one field action, logs it, and answers with the outcome, the
// route hint and a fresh snapshot (after a synchronisation when the action succeeded).
void handleAction(core::App& app, const localapi::Request& req, localapi::Reply& reply);

}  // namespace telvo::actions
