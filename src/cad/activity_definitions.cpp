#include "cad/activity_definitions.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "core/value_text.hpp"

namespace telvo::cad {

std::string stringField(const RawObject& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->second.is_null()) continue;
    std::string text = core::json::valueText(it->second);
    if (!text.empty()) return text;
  }
  return {};
}

std::vector<core::CADActivityDefinition> normalizeActivityDefinitions(
    const std::vector<RawObject>& objects) {
  std::vector<core::CADActivityDefinition> out;
  std::set<std::string> seen;
  for (const auto& object : objects) {
    std::string code =
        base::toLower(stringField(object, {"code", "activityCode", "activity_code"}));
    if (code.empty() || !seen.insert(code).second) continue;
    std::string label = stringField(object, {"label", "displayLabel", "display_label"});
    if (label.empty()) {
      label = code;
      std::replace(label.begin(), label.end(), '_', ' ');
    }
    std::string effect =
        base::toLower(stringField(object, {"availabilityEffect", "availability_effect", "effect"}));
    out.push_back({std::move(code), std::move(label), std::move(effect)});
  }
  return out;
}

ActivitySupport activitySupported(const core::App& app, std::string_view code) {
  core::ReadLock lock(app.mu);
  if (!app.activityDefinitionsLoaded) return {false, false};
  for (const auto& def : app.activityDefinitions)
    if (base::equalFold(def.Code, code)) return {true, true};
  return {false, true};
}

}  // namespace telvo::cad
