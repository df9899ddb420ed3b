#include "world.hpp"

namespace telvo::cadsim {

namespace {

core::CADUnit unit(std::string id, std::string callsign, std::string displayName,
                   std::string status, std::string statusDisplay, std::string department,
                   std::string abbreviation, std::string type) {
  core::CADUnit u;
  u.ID = std::move(id);
  u.Callsign = std::move(callsign);
  u.DisplayName = std::move(displayName);
  u.Status = std::move(status);
  u.StatusDisplay = std::move(statusDisplay);
  u.Department = std::move(department);
  u.DepartmentAbbreviation = std::move(abbreviation);
  u.DepartmentType = std::move(type);
  return u;
}

core::CADAssignment assignment(std::string id, std::string callID, std::string number,
                               std::string type, int64_t priority, std::string location,
                               std::string address) {
  core::CADAssignment a;
  a.ID = std::move(id);
  a.CallID = std::move(callID);
  a.Number = number;
  a.CallNumber = "2026-" + number;
  a.Type = std::move(type);
  a.Priority = priority;
  a.Status = "dispatched";
  a.AssignmentStatus = "dispatched";
  a.LocationText = std::move(location);
  a.Address = std::move(address);
  return a;
}

}  // namespace

World demoWorld() {
  World w;
  // The signed-in unit has no current call, so that its availability can be changed.
  w.units = {
      unit("unit-1a12", "1A12", "1A12 Patrol", "available", "Available", "Riverside Police", "RPD",
           "law"),
      unit("unit-m7", "M7", "Medic 7", "available", "Available", "Riverside Fire & EMS", "RFD",
           "ems"),
      unit("unit-e3", "E3", "Engine 3", "out_of_service", "Out of Service", "Riverside Fire & EMS",
           "RFD", "fire"),
  };
  w.assignments = {
      assignment("asg-1001", "call-1001", "1001", "Disturbance", 1, "Riverside Park",
                 "120 Main St"),
      // No callId: the call is named by the assignment's id.
      assignment("call-1002", "", "1002", "Alarm", 2, "First National Bank", "455 Oak Ave"),
  };
  w.activityDefinitions = {
      {"busy", "Busy", "unavailable"},
      {"traffic_stop", "Traffic Stop", "unavailable"},
      {"meal_break", "Meal Break", "unavailable"},
  };
  for (const auto& u : w.units) w.activities[u.ID] = std::nullopt;
  return w;
}

core::CADUnit* findUnit(World& world, const std::string& id) {
  for (auto& u : world.units)
    if (u.ID == id) return &u;
  return nullptr;
}

core::CADAssignment* findAssignment(World& world, const std::string& callID) {
  for (auto& a : world.assignments)
    if (a.resolvedCallID() == callID) return &a;
  return nullptr;
}

}  // namespace telvo::cadsim
