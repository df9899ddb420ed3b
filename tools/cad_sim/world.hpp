#pragma once
// The simulator's in-memory CAD world and its JSON form.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"

namespace telvo::cadsim {

struct World {
  std::vector<core::CADUnit> units;
  std::vector<core::CADAssignment> assignments;
  std::vector<core::CADActivityDefinition> activityDefinitions;
  // Current activity by unit id; null when the unit has none.
  std::map<std::string, std::optional<core::CADActivity>> activities;
};

// Three units (the first is the signed-in one, with two assignments), three activity
// definitions and no current activity.
World demoWorld();

core::CADUnit* findUnit(World& world, const std::string& id);
// The assignment whose call id (its callId, else its id) is `callID`.
core::CADAssignment* findAssignment(World& world, const std::string& callID);

}  // namespace telvo::cadsim

template <>
struct telvo::core::json::Schema<telvo::cadsim::World> {
  using T = telvo::cadsim::World;
  static constexpr std::string_view name = "World";
  static constexpr auto fields = std::make_tuple(
      field("units", &T::units), field("assignments", &T::assignments),
      field("activityDefinitions", &T::activityDefinitions), field("activities", &T::activities));
};
