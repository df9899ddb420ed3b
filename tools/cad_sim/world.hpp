#pragma once
// The simulator's in-memory CAD world and its JSON form.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_schema.hpp"
#include "core/records.hpp"

namespace telvo::cadsim {

struct World {
  std::vector<core::CADUnit> units;
  std::vector<core::CADAssignment> assignments;
  std::vector<core::CADActivityDefinition> activityDefinitions;
  // Current activity by unit id; null when the unit has none.
  std::map<std::string, std::optional<core::CADActivity>> activities;
};
constexpr auto jsonSchema(const World*) {
  using T = World;
  return core::json::schema("World", core::json::field("units", &T::units),
                            core::json::field("assignments", &T::assignments),
                            core::json::field("activityDefinitions", &T::activityDefinitions),
                            core::json::field("activities", &T::activities));
}

// Three units (the first is the signed-in one, with two assignments), three activity
// definitions and no current activity.
World demoWorld();

core::CADUnit* findUnit(World& world, const std::string& id);
// The assignment whose call id (its callId, else its id) is `callID`.
core::CADAssignment* findAssignment(World& world, const std::string& callID);

}  // namespace telvo::cadsim
