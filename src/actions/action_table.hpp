#pragma once
// The field actions, each described once: its name, what it needs, its checks and the one
// request it sends (method, path template, body). The route hint is made from the same row
// and the same ids as the request, so the two cannot disagree.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cad/api_request.hpp"
#include "core/app.hpp"

namespace telvo::actions {

enum class ActionKind {
  Navigate,  // handed to the browser link as received
  Refresh,   // one full synchronisation
  Request,   // one request to the CAD service for the resolved unit
};

// What an action's checks read: the request as received and the unit it acts for.
struct CheckInput {
  core::App& app;
  const core::ActionRequest& req;
  const core::CADUnit& unit;
};

// The outcome of an action's checks: the body to send (nullopt sends none), or the message
// that refuses the action before anything is sent.
struct Checked {
  base::MaybeError refusal;
  std::optional<cad::Body> body;
};

struct FieldAction {
  std::string_view name{};
  ActionKind kind = ActionKind::Request;
  // The hint of a navigation or refresh; a request's hint is its path with the ids unescaped.
  std::string_view route{};
  std::string_view method{};
  // "{unitId}" and "{callId}" stand for the resolved ids.
  std::string_view path{};
  bool needsAssignment = false;
  // Among rows of one name, the first whose test passes is taken; null passes always.
  bool (*applies)(const core::ActionRequest& req) = nullptr;
  Checked (*check)(const CheckInput& in) = nullptr;
};

// Every row of the table, in lookup order.
std::span<const FieldAction> fieldActions();

// The row for a request by its action's name, already trimmed and lower-cased
// (ResolvedAction::resolve), and its value where one name has several rows. Null for a name
// outside the table.
const FieldAction* findFieldAction(const core::ActionRequest& req);

// A path template with the ids put in, each escaped as one path segment when `escape` is
// set (the request sent) or as it stands (the route hint).
std::string expandPath(std::string_view pathTemplate, std::string_view unitID,
                       std::string_view callID, bool escape);

}  // namespace telvo::actions
