#pragma once
#include <string>

#include "core/app.hpp"
#include "core/error.hpp"

namespace telvo::actions {

// Appends one entry for an executed action and keeps only the newest entries.
void recordAction(core::App& app, const std::string& route, const core::MaybeError& outcome,
                  const core::ActionRequest& req);

}  // namespace telvo::actions
