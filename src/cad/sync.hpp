#pragma once
// Synchronisation: pulls units, assignments, activity definitions and the selected unit's
// activity from the CAD service and installs them as the published state.
#include "base/error.hpp"
#include "core/app.hpp"

namespace telvo::cad {

// Runs to completion in the caller's thread; every outcome is recorded in the App.
// Without a session it does nothing.
void syncState(core::App& app);

// Records a failed synchronisation; the last good data stays in place.
void setSyncError(core::App& app, const base::Error& error);

}  // namespace telvo::cad
