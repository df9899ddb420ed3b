#include "cad_api.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "core/json_read.hpp"
#include "core/json_schema.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"
#include "core/time.hpp"

namespace telvo::cadsim {

namespace {

namespace json = core::json;

struct StatusBody {
  std::string status;
};
constexpr auto jsonSchema(const StatusBody*) {
  return json::schema("StatusBody", json::field("status", &StatusBody::status));
}
struct CodeBody {
  std::string code;
};
constexpr auto jsonSchema(const CodeBody*) {
  return json::schema("CodeBody", json::field("code", &CodeBody::code));
}
struct EmergencyBody {
  std::string state;
  std::string note;
};
constexpr auto jsonSchema(const EmergencyBody*) {
  return json::schema("EmergencyBody", json::field("state", &EmergencyBody::state),
                      json::field("note", &EmergencyBody::note));
}
struct SelfClearBody {
  std::string unitId;
  std::string note;
};
constexpr auto jsonSchema(const SelfClearBody*) {
  return json::schema("SelfClearBody", json::field("unitId", &SelfClearBody::unitId),
                      json::field("note", &SelfClearBody::note));
}
struct AckBody {};
constexpr auto jsonSchema(const AckBody*) {
  return json::schema("AckBody");
}

const Reply kOK = jsonReply(200, R"({"ok":true})");

Reply badRequest(std::string_view message) {
  return errorReply(400, "bad_request", message);
}
Reply unitNotFound() {
  return errorReply(404, "not_found", "Unit not found.");
}
Reply callNotFound() {
  return errorReply(404, "not_found", "Call not found.");
}

json::Any now() {
  return core::formatRFC3339Local(std::chrono::system_clock::now());
}

// Reads a body that must be a JSON object; an empty body counts as {}.
template <class T>
std::optional<Reply> readBody(const std::string& text, T& out) {
  json::Doc doc = json::Doc::object();
  if (!base::trimSpace(text).empty()) {
    if (auto err = json::parseWhole(text, doc)) return badRequest(err->message);
  }
  if (!doc.is_object()) return badRequest("body must be a JSON object");
  if (auto err = json::decode(doc, out, json::UnknownKeys::Ignore)) return badRequest(err->message);
  return std::nullopt;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<Reply> checkToken(const Sim& sim, std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  const bool bearer = authorization.size() > kScheme.size() &&
                      base::equalFold(authorization.substr(0, kScheme.size()), kScheme);
  if (!bearer || !constantTimeEqual(authorization.substr(kScheme.size()), sim.token))
    return errorReply(401, "unauthorized", "Sign in again.");
  if (sim.revoked)
    return errorReply(401, "session_revoked", "This session was revoked. Sign in again.");
  return std::nullopt;
}

// Splits /a/b/c into its percent-decoded segments; false on a malformed escape.
bool splitPath(const std::string& path, std::vector<std::string>& out) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg;
    if (!base::percentDecode(std::string_view(path).substr(start, end - start), seg)) return false;
    out.push_back(std::move(seg));
    start = end + 1;
  }
  return true;
}

const char* statusDisplay(const std::string& status) {
  if (status == "available") return "Available";
  if (status == "out_of_service") return "Out of Service";
  if (status == "en_route") return "En Route";
  if (status == "on_scene") return "On Scene";
  if (status == "transporting") return "Transporting";
  if (status == "at_destination") return "At Destination";
  return nullptr;
}

core::AnyJSON core::CADAssignment::*progressStamp(const std::string& progress) {
  if (progress == "en_route") return &core::CADAssignment::EnrouteAt;
  if (progress == "on_scene") return &core::CADAssignment::ArrivedAt;
  if (progress == "transporting") return &core::CADAssignment::TransportingAt;
  if (progress == "at_destination") return &core::CADAssignment::AtDestinationAt;
  return nullptr;
}

Reply setStatus(Sim& sim, const std::string& unitID, const std::string& body) {
  auto* unit = findUnit(sim.world, unitID);
  if (!unit) return unitNotFound();
  StatusBody in;
  if (auto bad = readBody(body, in)) return *bad;
  if (in.status != "available" && in.status != "out_of_service")
    return errorReply(422, "invalid_unit_status", "That unit status is not allowed.");
  unit->Status = in.status;
  unit->StatusDisplay = statusDisplay(in.status);
  return kOK;
}

Reply startActivity(Sim& sim, const std::string& unitID, const std::string& body) {
  if (!findUnit(sim.world, unitID)) return unitNotFound();
  CodeBody in;
  if (auto bad = readBody(body, in)) return *bad;
  const std::string code = base::lowerTrim(in.code);
  for (const auto& def : sim.world.activityDefinitions) {
    if (base::toLower(def.Code) != code || code.empty()) continue;
    core::CADActivity activity;
    activity.ID = "act-" + std::to_string(sim.nextActivityID++);
    activity.Code = def.Code;
    activity.Label = def.Label;
    activity.AvailabilityEffect = def.AvailabilityEffect;
    activity.StartedAt = now();
    sim.world.activities[unitID] = std::move(activity);
    return kOK;
  }
  return errorReply(422, "invalid_activity_code", "That activity is not enabled.");
}

Reply endActivity(Sim& sim, const std::string& unitID) {
  if (!findUnit(sim.world, unitID)) return unitNotFound();
  sim.world.activities[unitID] = std::nullopt;
  return kOK;
}

Reply setEmergency(Sim& sim, const std::string& unitID, const std::string& body) {
  auto* unit = findUnit(sim.world, unitID);
  if (!unit) return unitNotFound();
  EmergencyBody in;
  if (auto bad = readBody(body, in)) return *bad;
  if (in.state.empty()) return badRequest("state is required");
  unit->EmergencyState = in.state == "clear" ? "" : in.state;
  return kOK;
}

Reply selfClear(Sim& sim, const std::string& callID, const std::string& body) {
  if (!findAssignment(sim.world, callID)) return callNotFound();
  SelfClearBody in;
  if (auto bad = readBody(body, in)) return *bad;
  auto* unit = findUnit(sim.world, in.unitId);
  if (!unit) return unitNotFound();
  std::erase_if(sim.world.assignments,
                [&](const core::CADAssignment& a) { return a.resolvedCallID() == callID; });
  if (unit->CurrentCallID == callID) unit->CurrentCallID.clear();
  return kOK;
}

Reply progress(Sim& sim, const std::string& callID, const std::string& unitID,
               const std::string& body) {
  auto* assignment = findAssignment(sim.world, callID);
  if (!assignment) return callNotFound();
  auto* unit = findUnit(sim.world, unitID);
  if (!unit) return unitNotFound();
  StatusBody in;
  if (auto bad = readBody(body, in)) return *bad;
  auto stamp = progressStamp(in.status);
  if (!stamp)
    return errorReply(422, "invalid_unit_status", "That assignment status is not allowed.");
  assignment->Status = in.status;
  assignment->AssignmentStatus = in.status;
  assignment->*stamp = now();
  unit->Status = in.status;
  unit->StatusDisplay = statusDisplay(in.status);
  return kOK;
}

Reply acknowledge(Sim& sim, const std::string& callID, const std::string& unitID,
                  const std::string& body) {
  auto* assignment = findAssignment(sim.world, callID);
  if (!assignment) return callNotFound();
  if (!findUnit(sim.world, unitID)) return unitNotFound();
  AckBody in;
  if (auto bad = readBody(body, in)) return *bad;
  assignment->AcknowledgedAt = now();
  return kOK;
}

Reply unitActivity(Sim& sim, const std::string& unitID) {
  if (!findUnit(sim.world, unitID)) return unitNotFound();
  auto it = sim.world.activities.find(unitID);
  if (it == sim.world.activities.end()) return jsonReply(200, "null");
  return jsonReply(200, json::encode(it->second));
}

json::Any recordedBody(const std::string& body) {
  if (body.empty()) return nullptr;
  json::Doc doc;
  if (json::parseWhole(body, doc)) return body;
  return json::toAny(doc);
}

Reply route(Sim& sim, const Request& req, const std::vector<std::string>& p) {
  const auto& m = req.method;
  const size_t n = p.size();
  if (m == "GET") {
    if (n == 3 && p[1] == "me" && p[2] == "units")
      return jsonReply(200, json::encode(sim.world.units));
    if (n == 3 && p[1] == "me" && p[2] == "assignments")
      return jsonReply(200, json::encode(sim.world.assignments));
    if (n == 3 && p[1] == "dispatch" && p[2] == "activity-definitions")
      return jsonReply(200, json::encode(sim.world.activityDefinitions));
    if (n == 5 && p[1] == "me" && p[2] == "units" && p[4] == "activity")
      return unitActivity(sim, p[3]);
  } else if (m == "POST") {
    if (n == 5 && p[1] == "me" && p[2] == "units" && p[4] == "status")
      return setStatus(sim, p[3], req.body);
    if (n == 5 && p[1] == "me" && p[2] == "units" && p[4] == "activity")
      return startActivity(sim, p[3], req.body);
    if (n == 4 && p[1] == "units" && p[3] == "emergency") return setEmergency(sim, p[2], req.body);
    if (n == 4 && p[1] == "calls" && p[3] == "self-clear") return selfClear(sim, p[2], req.body);
    if (n == 6 && p[1] == "calls" && p[3] == "assignments" && p[5] == "status")
      return progress(sim, p[2], p[4], req.body);
    if (n == 6 && p[1] == "calls" && p[3] == "assignments" && p[5] == "acknowledge")
      return acknowledge(sim, p[2], p[4], req.body);
  } else if (m == "DELETE") {
    if (n == 5 && p[1] == "me" && p[2] == "units" && p[4] == "activity")
      return endActivity(sim, p[3]);
  }
  return errorReply(404, "not_found", "No such endpoint.");
}

}  // namespace

Reply serveCadApi(Sim& sim, const Request& req) {
  const bool fieldAction = req.method == "POST" || req.method == "DELETE";
  if (fieldAction) sim.requests.push_back({req.method, req.path, recordedBody(req.body)});
  if (auto denied = checkToken(sim, req.authorization)) return *denied;
  if (fieldAction && sim.failNext) {
    auto fail = *std::exchange(sim.failNext, std::nullopt);
    return errorReply(static_cast<unsigned>(fail.status), fail.error, fail.message);
  }
  std::vector<std::string> segments;
  if (!splitPath(req.path, segments)) return badRequest("malformed escape in path");
  return route(sim, req, segments);
}

}  // namespace telvo::cadsim
