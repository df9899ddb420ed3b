/*
 * Checks that valueText trims strings, spells out true, turns null and the text "<nil>" into
 * nothing, and still gives arrays and objects some text.
 */
#include "core/value_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace telvo::core::json {
namespace {

TEST(ValueText, TextsOfDecodedValues) {
  EXPECT_EQ(valueText(Any("  busy ")), "busy");
  EXPECT_EQ(valueText(Any(true)), "true");
  EXPECT_EQ(valueText(Any(nullptr)), "");
  EXPECT_EQ(valueText(Any("<nil>")), "");
  EXPECT_FALSE(valueText(Any::array({1, "a"})).empty());
  EXPECT_FALSE(valueText(Any::object()).empty());
}

}  // namespace
}  // namespace telvo::core::json
