#pragma once
// Navigation of the CAD and MDT tabs: an MDT module, a CAD section or the current call.
// The command goes to the open tabs of the surface; when none takes it, the same place
// opens in the default browser.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/app.hpp"

namespace telvo::browserlink {

inline constexpr std::string_view kUnknownTarget = "unknown navigation target";
inline constexpr std::string_view kNotWebAddress =
    "the CAD address is not an http or https address; no browser page was opened";

// Carries out nav.open and call.open, the request's action already trimmed and lower-cased
// (as the action executor resolves it); its other fields are taken as received.
base::MaybeError navigate(core::App& app, const core::ActionRequest& req);

// The CAD address that fallback pages are opened under: the session's, else the
// configured one, without a final "/cad" and without trailing slashes.
std::string fallbackBase(const core::App& app);

}  // namespace telvo::browserlink
