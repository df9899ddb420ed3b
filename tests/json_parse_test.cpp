// Reading JSON: values cut short are told apart from values followed by more text.
#include <gtest/gtest.h>

#include "core/json.hpp"

namespace telvo {
namespace {

TEST(JsonParse, CutValuesReadAsCutShort) {
  for (const char* cut : {"[1,", "{\"a\":1", "{\"a\":\"abc", "[  ", "tru"}) {
    core::json::Doc doc;
    auto whole = core::json::parseWhole(cut, doc);
    ASSERT_TRUE(whole) << cut;
    EXPECT_EQ(whole->message, "unexpected end of JSON input") << cut;
    auto first = core::json::parseFirstValue(cut, doc);
    ASSERT_TRUE(first) << cut;
    EXPECT_EQ(first->message, "unexpected EOF") << cut;
  }
  core::json::Doc doc;
  auto trailing = core::json::parseWhole("1 2", doc);
  ASSERT_TRUE(trailing);
  EXPECT_NE(trailing->message, "unexpected end of JSON input");
  EXPECT_FALSE(core::json::parseFirstValue("1 2", doc));
}

}  // namespace
}  // namespace telvo
