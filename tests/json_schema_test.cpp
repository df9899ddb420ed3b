// The field tables' header and the writer stay light: records, their tables and their
// encoding without the JSON parser, which only the code that reads includes.
#include "core/json_schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/config.hpp"
#include "core/json_write.hpp"
#include "core/records.hpp"

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "the records or the JSON writer include the JSON parser (nlohmann/json.hpp)"
#endif

namespace telvo {
namespace {

namespace json = core::json;

// A reply record as the endpoints declare theirs: in an unnamed namespace, its table beside it.
struct Reply {
  bool ok = true;
  std::string note;
};
constexpr auto jsonSchema(const Reply*) {
  return json::schema("Reply", json::field("ok", &Reply::ok),
                      json::field("note", &Reply::note, json::Omit::Empty));
}

struct Unlisted {
  std::string note;
};

// Encoding walks the tables without looking anything up at run time.
static_assert(json::schemaOf<core::Config>.name == "Config");
static_assert(std::get<0>(json::schemaOf<core::PublicState>.fields).key == "version");
static_assert(std::get<1>(json::schemaOf<Reply>.fields).omit == json::Omit::Empty);

static_assert(json::HasSchema<Reply>);
static_assert(json::HasSchema<core::CADUnit>);
static_assert(!json::HasSchema<Unlisted>);
static_assert(!json::HasSchema<core::Time>);
static_assert(!json::HasSchema<std::string>);

TEST(JsonSchema, RecordsEncodeByTheTableBesideThem) {
  EXPECT_EQ(json::encode(Reply{}), "{\"ok\":true}");
  EXPECT_EQ(json::encode(Reply{false, "n"}), "{\"ok\":false,\"note\":\"n\"}");
  core::BrowserState browser;
  browser.MDT = 2;
  EXPECT_EQ(json::encode(browser), "{\"cad\":0,\"mdt\":2}");
}

}  // namespace
}  // namespace telvo
