/*
 * Checks that the field-by-field comparison of two state records agrees with their encoded text. A
 * base state is copied, one thing is changed in the copy, and sameJSON must give the listed
 * answer; where it says the same, both texts are encoded and compared as well.
 */
#include "core/json_compare.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_write.hpp"
#include "core/records.hpp"

namespace telvo::core::json {
namespace {

// Records keep such values shared and unchanged; a change makes a new one.
void setMember(AnyJSON& value, const char* key, Any member) {
  // Works on a copy because the state under test starts as a copy of base. Changing a shared value
  // in place would alter both sides, and the comparison would find no difference.
  Any changed = value.value();
  changed[key] = std::move(member);
  value = std::move(changed);
}

// sameJSON stands in for comparing encodings: it must never call two values the same when
// their texts differ.
TEST(JsonWriting, SameJSONOnlyForValuesWrittenAlike) {
  PublicState base;
  CADUnit u;
  u.ID = "u1";
  u.Callsign = "1A";
  base.Units = std::vector<CADUnit>{u};
  CADAssignment a;
  a.ID = "a1";
  a.AcknowledgedAt = Any::object({{"at", 1.5}, {"by", "x"}});
  base.Assignments = std::vector<CADAssignment>{a};
  base.LastSyncAt = Time::now();

  // change is a plain function pointer, which works because the lambdas in the table capture
  // nothing.
  struct Case {
    const char* what;
    void (*change)(PublicState&);
    bool same;
  };
  // The monotonic reading is not part of the text, so moving it leaves the states the same, while
  // one nanosecond of wall time makes them differ.
  const Case cases[] = {
      {"nothing", [](PublicState&) {}, true},
      {"a later monotonic reading of the same wall time",
       [](PublicState& s) { s.LastSyncAt->mono += std::chrono::seconds(1); }, true},
      {"session age", [](PublicState& s) { s.SessionAgeSeconds = 1; }, false},
      {"Stream Deck connected", [](PublicState& s) { s.StreamDeckConnected = true; }, false},
      {"sync time", [](PublicState& s) { s.LastSyncAt->wall += std::chrono::nanoseconds(1); },
       false},
      {"unit field", [](PublicState& s) { (*s.Units)[0].Callsign = "1B"; }, false},
      {"one unit more", [](PublicState& s) { s.Units->push_back({}); }, false},
      {"no units instead of none listed", [](PublicState& s) { s.Units = std::vector<CADUnit>{}; },
       false},
      {"nested number",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "at", 2.5); }, false},
      {"zero against minus zero",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "at", -0.0); }, false},
      {"nested key",
       [](PublicState& s) { setMember((*s.Assignments)[0].AcknowledgedAt, "by2", "x"); }, false},
      {"integer against float of the same value",
       [](PublicState& s) { (*s.Assignments)[0].EnrouteAt = Any(1); }, false},
      {"browser count", [](PublicState& s) { s.Browser.MDT = 1; }, false},
      {"config origin", [](PublicState& s) { s.Config.AllowedOrigins.push_back("x"); }, false},
      {"log entry",
       [](PublicState& s) {
         s.RecentActions.emplace_back();
         s.RecentActions.back().Action = "x";
       },
       false},
  };
  for (const auto& c : cases) {
    PublicState other = base;
    c.change(other);
    EXPECT_EQ(sameJSON(base, other), c.same) << c.what;
    // Checks one direction: a claim of sameness must be backed by equal texts. A needless claim of
    // difference would be caught by the expectation above, not here.
    if (sameJSON(base, other)) {
      EXPECT_EQ(encode(base), encode(other)) << c.what;
    }
  }
  // 0.0 == -0.0 is true in C++, yet the two are written differently, so comparing the numbers with
  // == would wrongly report the same.
  PublicState zero = base, minusZero = base;
  (*zero.Assignments)[0].EnrouteAt = Any(0.0);
  (*minusZero.Assignments)[0].EnrouteAt = Any(-0.0);
  EXPECT_NE(encode(zero), encode(minusZero));
  EXPECT_FALSE(sameJSON(zero, minusZero));
}

}  // namespace
}  // namespace telvo::core::json
