#pragma once
#include <string>

#include "base/error.hpp"
#include "core/app.hpp"

namespace telvo::actions {

// Appends one entry for an executed action, as resolved (its name trimmed and lower-cased),
// and keeps only the newest entries. The source is lower-cased, "dashboard" when none.
void recordAction(core::App& app, const std::string& route, const base::MaybeError& outcome,
                  const core::ActionRequest& req);

}  // namespace telvo::actions
