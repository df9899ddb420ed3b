#pragma once
// The one road to the CAD service: an authenticated JSON request whose answer is decoded
// into the caller's destination and whose failures become one error text for the user.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/any_json.hpp"
#include "core/app.hpp"

namespace telvo::cad {

// A loosely shaped answer object, such as an activity definition.
using RawObject = std::map<std::string, core::json::Any>;
// A request body: an object of texts, written with its keys sorted.
using Body = std::map<std::string, std::string>;

// Where a successful answer goes; nullptr drops it.
using Destination =
    std::variant<std::nullptr_t, std::vector<core::CADUnit>*, std::vector<core::CADAssignment>*,
                 std::vector<RawObject>*, std::optional<core::CADActivity>*>;

inline constexpr size_t kCADReadLimit = 4 << 20;
// The overall time limit of one exchange: connecting, redirects and the whole answer.
inline constexpr std::chrono::seconds kCADTimeLimit{5};

inline constexpr std::string_view kNotAuthenticatedError =
    "TELVO CAD is not authenticated with Companion; open the patched CAD/MDT while signed in";
inline constexpr std::string_view kSessionExpiredError =
    "CAD session expired; keep TELVO open to refresh Companion authentication";
// How the error of a 401 answer begins ("TELVO API %d: %s").
inline constexpr std::string_view kSessionEndedPrefix = "TELVO API 401:";

// The session a request is made with, copied from the App.
struct RequestSession {
  std::string base;   // the API base URL
  std::string token;  // the access token
};
RequestSession requestSession(const core::App& app) EXCLUDES(app.mu);

// One request to the session's API base URL followed by `path` (ids already escaped).
// Status 401 also marks the App as not authenticated, unless a handoff has stored another
// token since the request was made: a late answer to an old token cannot sign out the new
// session.
base::MaybeError apiRequest(core::App& app, const RequestSession& session,
                            const std::string& method, const std::string& path,
                            const std::optional<Body>& body = std::nullopt,
                            Destination out = nullptr);
// The same with the session the App holds now.
base::MaybeError apiRequest(core::App& app, const std::string& method, const std::string& path,
                            const std::optional<Body>& body = std::nullopt,
                            Destination out = nullptr);

}  // namespace telvo::cad
