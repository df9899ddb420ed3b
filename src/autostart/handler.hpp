#pragma once
#include "core/app.hpp"
#include "localapi/http.hpp"

namespace telvo::autostart {

// POST {"enabled": bool}: installs or removes the auto-start.
void handleAutostart(core::App& app, const localapi::Request& req, localapi::Reply& reply);

}  // namespace telvo::autostart
