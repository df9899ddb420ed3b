#pragma once
#include <string>

#include "base/error.hpp"
#include "core/app.hpp"

namespace telvo::actions {

// Appends one entry for an executed action and keeps only the newest entries.
void recordAction(core::App& app, const std::string& route, const base::MaybeError& outcome,
                  const core::ActionRequest& req);

}  // namespace telvo::actions
