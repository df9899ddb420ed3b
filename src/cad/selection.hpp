#pragma once
#include "core/app.hpp"

namespace telvo::cad {

// Chooses the selected unit (the configured one, else the first) and the current
// assignment (the selected unit's current call, else the first) from the stored lists.
// The caller holds app.mu exclusively.
void selectStateLocked(core::App& app) REQUIRES(app.mu);

}  // namespace telvo::cad
