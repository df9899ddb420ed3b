#pragma once
// The community's activity codes: loosely shaped answer objects turned into one clean
// definition per code, and the test of a code against the loaded list.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cad/api_request.hpp"
#include "core/app.hpp"

namespace telvo::cad {

// The first non-empty text among the keys, in order; empty when none gives one.
std::string stringField(const RawObject& object, std::initializer_list<std::string_view> keys);

// One definition per distinct lower-cased code, in order of first occurrence.
std::vector<core::CADActivityDefinition> normalizeActivityDefinitions(
    const std::vector<RawObject>& objects);

struct ActivitySupport {
  bool supported = false;
  bool known = false;  // false: no list is loaded, so the CAD service decides
};

// Whether a code is among the loaded definitions, compared without regard to case.
ActivitySupport activitySupported(const core::App& app, std::string_view code);

}  // namespace telvo::cad
