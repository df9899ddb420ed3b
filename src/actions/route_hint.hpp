#pragma once
#include <string>

#include "core/app.hpp"

namespace telvo::actions {

// Where an action goes, without executing it: "browser", "state-refresh", the CAD path
// with unescaped ids, or empty for an unknown action.
std::string actionRouteHint(const core::App& app, const core::ActionRequest& req);

}  // namespace telvo::actions
