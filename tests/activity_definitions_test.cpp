#include "cad/activity_definitions.hpp"

#include <gtest/gtest.h>

#include "core/json_read.hpp"
#include "core/json_write.hpp"

namespace telvo {
namespace {

using cad::RawObject;

// Raw objects as the decoder makes them from a JSON array.
std::vector<RawObject> objects(const std::string& json) {
  core::json::Doc doc;
  EXPECT_FALSE(core::json::parseWhole(json, doc)) << json;
  std::vector<RawObject> out;
  EXPECT_FALSE(core::json::decode(doc, out, core::json::UnknownKeys::Ignore)) << json;
  return out;
}

std::string normalized(const std::string& json) {
  return core::json::encode(cad::normalizeActivityDefinitions(objects(json)));
}

TEST(ActivityDefinitions, Normalisation) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {R"([])", R"([])"},
      // The first object with a code wins; duplicates after lower-casing and objects
      // without a code are dropped.
      {R"([{"code":"BUSY"},{"activityCode":"busy","label":"Other"},{"label":"none"}])",
       R"([{"code":"busy","label":"busy"}])"},
      {R"([{"code":"  ","activity_code":"busy"}])", R"([{"code":"busy","label":"busy"}])"},
      {R"([{"code":"OUT_OF_SERVICE"}])", R"([{"code":"out_of_service","label":"out of service"}])"},
      {R"([{"code":"out_of_service","displayLabel":"Out of Service"}])",
       R"([{"code":"out_of_service","label":"Out of Service"}])"},
      {R"([{"code":"x","label":" ","display_label":"Shown"}])",
       R"([{"code":"x","label":"Shown"}])"},
      {R"([{"code":"x","effect":"Unavailable"}])",
       R"([{"code":"x","label":"x","availabilityEffect":"unavailable"}])"},
      {R"([{"code":"x","availability_effect":"AVAILABLE","effect":"other"}])",
       R"([{"code":"x","label":"x","availabilityEffect":"available"}])"},
      {R"([{"code":7},{"code":2.5},{"code":true},{"code":null,"activityCode":"n"}])",
       R"([{"code":"7","label":"7"},{"code":"2.5","label":"2.5"},{"code":"true","label":"true"},{"code":"n","label":"n"}])"},
      {R"([null,{"code":"<nil>"},{"code":"ÄRGER"}])", R"([{"code":"ärger","label":"ärger"}])"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalized(r.in), r.out) << r.in;
}

TEST(ActivityDefinitions, StringFieldTakesTheFirstUsableKey) {
  auto obj = objects(R"([{"a":null,"b":"  ","c":" text ","d":"later"}])")[0];
  EXPECT_EQ(cad::stringField(obj, {"a", "b", "c", "d"}), "text");
  EXPECT_EQ(cad::stringField(obj, {"missing", "a", "b"}), "");
  EXPECT_EQ(cad::stringField(obj, {"d", "c"}), "later");
}

TEST(ActivityDefinitions, SupportIsKnownOnlyOnceLoaded) {
  core::App app;
  app.activityDefinitions = {{"busy", "Busy", ""}};
  auto s = cad::activitySupported(app, "Busy");
  EXPECT_FALSE(s.supported);
  EXPECT_FALSE(s.known);

  app.activityDefinitionsLoaded = true;
  s = cad::activitySupported(app, "Busy");
  EXPECT_TRUE(s.supported);
  EXPECT_TRUE(s.known);
  s = cad::activitySupported(app, "lunch");
  EXPECT_FALSE(s.supported);
  EXPECT_TRUE(s.known);

  app.activityDefinitions.clear();
  s = cad::activitySupported(app, "busy");
  EXPECT_FALSE(s.supported);
  EXPECT_TRUE(s.known);
}

}  // namespace
}  // namespace telvo
