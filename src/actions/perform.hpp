#pragma once
#include "core/app.hpp"
#include "core/error.hpp"

namespace telvo::actions {

// Checks one field action and carries it out with at most one request to the CAD service.
// Navigation goes to the browser link; cad.refresh runs a synchronisation.
core::MaybeError performAction(core::App& app, const core::ActionRequest& req);

}  // namespace telvo::actions
